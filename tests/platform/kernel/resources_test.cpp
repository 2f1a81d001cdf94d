// Resource lookup: ids and strings as keys, strings ignoring case, handles valid only for the
// table in use.
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/testing/resources_testing.h"

namespace {

const char kDialog[] = "dialog";
const char kWave[] = "wave";
const char kIcon[] = "icon";

const kernel::ModuleResource kTable[] = {
    {RT_DIALOG, MAKEINTRESOURCEW(102), kDialog, sizeof(kDialog)},
    {u"WAVE", u"Chime", kWave, sizeof(kWave)},
    {u"WAVE", MAKEINTRESOURCEW(7), kIcon, 0},
    {RT_ICON, u"Icon", kIcon, sizeof(kIcon)},
};

class Resources : public testing::Test {
  protected:
    void SetUp() override { saved_ = kernel::SetModuleResourcesForTesting(kTable); }
    void TearDown() override { kernel::SetModuleResourcesForTesting(saved_); }
    std::span<const kernel::ModuleResource> saved_;
};

TEST_F(Resources, FindsByIdOrCaseInsensitiveString) {
    struct Case {
        LPCWSTR name;
        LPCWSTR type;
        const void* data;  // null: not found
    } cases[] = {
        {MAKEINTRESOURCEW(102), RT_DIALOG, kDialog},
        {MAKEINTRESOURCEW(102), RT_ICON, nullptr},
        {MAKEINTRESOURCEW(103), RT_DIALOG, nullptr},
        {u"chime", u"wave", kWave},
        {u"CHIME", u"Wave", kWave},
        {u"Chim", u"WAVE", nullptr},
        {u"Chime", u"WAV", nullptr},
        {u"Icon", MAKEINTRESOURCEW(3), kIcon},
        {u"Icon", u"3", nullptr},  // an id never matches a string
        {MAKEINTRESOURCEW(7), u"wave", kIcon},
        {nullptr, u"WAVE", nullptr},
    };
    for (const auto& c : cases) {
        HRSRC r = FindResourceW(nullptr, c.name, c.type);
        if (!c.data) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        HGLOBAL g = LoadResource(nullptr, r);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(LockResource(g), c.data);
    }
    EXPECT_EQ(SizeofResource(nullptr, FindResourceW(nullptr, u"chime", u"WAVE")), sizeof(kWave));
    EXPECT_EQ(SizeofResource(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(7), u"WAVE")), 0u);
}

TEST_F(Resources, HandlesDieWithTheirTable) {
    HRSRC r = FindResourceW(nullptr, u"Chime", u"WAVE");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kernel::SetModuleResourcesForTesting(saved_).data(), kTable);
    EXPECT_EQ(LoadResource(nullptr, r), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, r), 0u);
    EXPECT_EQ(LockResource(r), nullptr);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
}

}  // namespace
