// A settings file of the test's own, mounted in the resource tree while it lives, and the text
// of its sections.
#pragma once

#include "KestLib20/CConfigFileAccessX.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kit {

// "[name]" followed by "key=value" lines.
inline std::string Section(const std::string &name,
                           const std::vector<std::pair<std::string, std::string>> &keys)
{
    std::string text = "[" + name + "]\r\n";
    for (const auto &[key, value] : keys) text += key + "=" + value + "\r\n";
    return text;
}

// `text` as a settings file mounted at `root` ("/etc/tvx" unless named) for the object's life.
// The file stands alone in a fresh directory: a unit that writes a setting back locks the
// file's directory, which no other test may share. The provider goes before the directory, so
// no read outlives the file and no test sees another's settings.
class MountedSettings {
public:
    explicit MountedSettings(const std::string &text) : MountedSettings("/etc/tvx", text) {}
    MountedSettings(const char *root, const std::string &text)
    {
        std::string pattern = std::filesystem::temp_directory_path() / "kest_settings_XXXXXX";
        if (mkdtemp(pattern.data())) {
            m_dir = pattern;
            m_file = m_dir + "/settings.CLSID";
            std::ofstream(m_file, std::ios::binary | std::ios::trunc) << text;
        }
        m_provider = std::make_unique<CConfigFileAccessX>(m_file.c_str());
        m_provider->Mount(root);
    }
    ~MountedSettings()
    {
        m_provider.reset();
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }
    MountedSettings(const MountedSettings &) = delete;
    MountedSettings &operator=(const MountedSettings &) = delete;

    // The file as it stands on disk, with what the code under test wrote back.
    std::string Text() const
    {
        std::ifstream in(m_file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_dir;
    std::string m_file;
    std::unique_ptr<CConfigFileAccessX> m_provider;
};

} // namespace kit
