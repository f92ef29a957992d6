#pragma once
// The watch of who holds a file (platform/FileHolder.h), on every sending
// folder, the feeder folder and the firm route's folder, kept from the
// program's start; a folder already watched is left as it is.

namespace varno::desktop {

struct DesktopState;

void watchSendingFolders(const DesktopState& s);

}  // namespace varno::desktop
