// What must happen before the process ends on a signal: the temporary files
// it is writing are removed, and whoever keeps state in memory (a simulated
// chip) saves it first. A handler thread runs RunExitCleanup and then ends
// the process; the main thread may still be at work meanwhile, so every
// entry point here is thread-safe.
#pragma once

#include <functional>
#include <string>

namespace quorvel::files {

// A temporary file being written; removed by RunExitCleanup until forgotten.
void RememberTemporary(const std::string& path);
void ForgetTemporary(const std::string& path);

// Runs `save` from RunExitCleanup (before the temporaries are removed).
// Returns an id for RemoveExitHook; removing waits for a running cleanup.
int AddExitHook(std::function<void()> save);
void RemoveExitHook(int id);

// Runs the hooks once (later calls do nothing), then removes the
// temporaries. After it the process is expected to end.
void RunExitCleanup();

// Removes temporary files of our own naming for `target` left in its folder
// by an earlier process that ended without cleaning up (SIGKILL, power
// loss): ".NAME.xxxxxxxx~" and "NAME.tmpPID", older than this process.
void SweepStaleTemporaries(const std::string& target);

}  // namespace quorvel::files
