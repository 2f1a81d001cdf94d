/*
 * Fills in the identity record that main hands to SetProgramIdentity before AfxWinMain runs.
 */
#include "app/program_identity.h"

namespace app {

PROGRAMIDENTITY ProgramIdentityOfPlayer() {
    PROGRAMIDENTITY identity;
    identity.name = TEXT("Brevitone");
    identity.command = TEXT("brevitone");
    identity.appId = TEXT("org.brevitone.Brevitone");
    // The version macro is UTF-8 text, so it needs converting, unlike the TEXT literals.
    identity.version = WideFromUtf8(BREVITONE_VERSION);
    identity.settingsFolder = TEXT("brevitone");
    identity.notLocalFile = TEXT("Not a local file!");
    identity.mimeTypes = {TEXT("audio/wav"), TEXT("audio/x-wav"), TEXT("audio/vnd.wave")};
    return identity;
}

}  // namespace app
