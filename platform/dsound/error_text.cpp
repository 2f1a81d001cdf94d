// The program's view of the stand-in's reasons (platform/additions/additions.h).
#include "platform/additions/additions.h"
#include "platform/dsound/output.h"

WideString DirectSoundErrorText(HRESULT) { return DirectSoundGetErrorText(); }
