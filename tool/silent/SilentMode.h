// Silent production mode: one unattended update, its outcome stored as
// "Error Code" in the configuration.
#pragma once

// Creates the binding, runs the download, stores 0 on success and releases the
// binding. 1 on success, 0 otherwise.
int RunSilentMode();

// Reads the configured image path, loads and binds the library, loads the image
// and runs the unattended update. Stores its own failure code.
int SilentDownload();
