#pragma once
// The WebView2 SDK's headers include <EventToken.h> by the name the Windows SDK gives it; mingw-w64
// ships the same declarations (EventRegistrationToken) as <eventtoken.h>, and a case-sensitive file
// system finds only that.
#include <eventtoken.h>
