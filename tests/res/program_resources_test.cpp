// The program's resource table as the platform reads it: the dialogs, the About menu text and
// the icon, and no sound (a "WAVE" or "WAV" of the program would shadow a missing file).
#include <gtest/gtest.h>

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

TEST(ProgramResources, CarryNoSound) {
    for (const kernel::ModuleResource& e : res::ProgramResources()) {
        if (IS_INTRESOURCE(e.type)) continue;
        EXPECT_NE(_wcsicmp(e.type, u"WAVE"), 0);
        EXPECT_NE(_wcsicmp(e.type, u"WAV"), 0);
    }
}

}  // namespace
