// Helpers of the administration service tests: a scratch directory, local times as file
// times, whole text files, and a settings file mounted in the resource tree.
#pragma once

#include "KestLib20/CConfigFileAccessX.h"
#include "KestLib20/CFileTime.h"
#include "tests/KestLib20/ScopedTimeZone.h"
#include "tests/kit/CalendarTime.h"
#include "tests/kit/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace services_test {

// A fresh directory below the test temporary directory, removed with its contents.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = ::testing::TempDir() + "kest_services_XXXXXX";
        m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string operator/(const std::string &name) const { return m_path + "/" + name; }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

// Polls `done` in real time for up to 5 s; whether it came true.
template <class Done> bool RealWait(Done done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The file time of a local date and time.
using kit::LocalFileTime;

inline std::string ReadFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The lines of a CR LF text file.
inline std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A settings file of the test's own, mounted at a root of the resource tree while it lives.
using kit::MountedSettings;

} // namespace services_test
