// The program's resource table as the platform reads it: the dialogs, the About menu text and
// the icon, and no sound (a "WAVE" or "WAV" of the program would shadow a missing file).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/framework/framework.h"
#include "platform/framework/resource_data.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/wcsicmp.h"
#include "res/resource.h"
#include "res/resources.h"

namespace {

TEST(ProgramResources, TheFrameworkFindsDialogsStringAndIconThroughTheModule) {
    auto saved = kernel::SetModuleResources(res::ProgramResources());
    for (WORD id : {IDD_ABOUT, IDD_PLAYER}) {
        HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_DIALOG);
        ASSERT_NE(r, nullptr) << id;
        auto* t =
            static_cast<const framework::DialogTemplate*>(LockResource(LoadResource(nullptr, r)));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->id, id);
    }
    CString text;
    EXPECT_TRUE(text.LoadString(IDS_ABOUT_MENU));
    EXPECT_EQ(text.str(), u"关于 Brevitone(&A)...");
    EXPECT_NE(LoadIconW(AfxFindResourceHandle(MAKEINTRESOURCEW(IDI_MAIN), RT_GROUP_ICON),
                        MAKEINTRESOURCEW(IDI_MAIN)),
              nullptr);
    kernel::SetModuleResources(saved);
    EXPECT_FALSE(text.LoadString(IDS_ABOUT_MENU)) << "the lookup reads the table in use";
}

// Every entry is of a kind the program shows (an icon, a dialog, a string), none is a sound by
// its type or by its bytes, and no name the table has is found as a sound.
TEST(ProgramResources, CarryNoSound) {
    const auto table = res::ProgramResources();
    ASSERT_FALSE(table.empty());
    auto saved = kernel::SetModuleResources(table);
    for (const kernel::ModuleResource& e : table) {
        const bool shown = e.type == RT_ICON || e.type == RT_GROUP_ICON || e.type == RT_DIALOG ||
                           e.type == RT_STRING;
        EXPECT_TRUE(shown) << "an entry of another kind";
        const auto* bytes = static_cast<const unsigned char*>(e.data);
        EXPECT_FALSE(e.size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 &&
                     std::memcmp(bytes + 8, "WAVE", 4) == 0)
            << "a RIFF WAVE file";
        for (LPCWSTR sound : {u"WAVE", u"WAV"})
            EXPECT_EQ(FindResourceW(nullptr, e.name, sound), nullptr);
    }
    kernel::SetModuleResources(saved);
}

}  // namespace
