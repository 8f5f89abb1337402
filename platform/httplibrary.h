#pragma once

namespace platform {

// Starts libcurl for the process (once, before any fetch thread exists), with only what plain
// HTTP needs from the libraries it brings.
void StartHttpLibrary();

} // namespace platform
