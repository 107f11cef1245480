// The names of the cases of a parameterised test, as GoogleTest shows them in test names and in
// the message of a failing case.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace kit {

// A case that names itself: a struct whose `name` field is its name in the test's name.
template <class Case>
concept NamedCase = requires(const Case &c)
{
    std::string_view(c.name);
};

// For INSTANTIATE_TEST_SUITE_P: each case by its `name`.
struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return std::string(info.param.name);
    }
};

// For INSTANTIATE_TEST_SUITE_P over manager variant numbers: "Variant1", "Variant3".
inline std::string VariantName(const ::testing::TestParamInfo<int> &info)
{
    return "Variant" + std::to_string(info.param);
}

// A failing case shown by its name rather than its bytes; a test file brings it to its cases
// with `using kit::PrintTo;` in their namespace.
template <NamedCase Case> void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace kit
