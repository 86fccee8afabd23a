// Sanitized builds: the engine's web processes load our instrumented extension and renderer
// application, so they start with the sanitizer runtimes preloaded (through the environment they
// inherit), and a report they write fails this process as one of its own would.
#pragma once

namespace cef_page::webkit {

// Before the engine starts its processes (at each start; any thread). No-op unless this build's
// web extension is instrumented.
void PrepareWebProcesses();

// Ends this process with the reports web processes wrote, if any (any thread).
void CheckWebProcessReports();

// Once the engine stopped: the same check, then the engine's files are removed.
void RemoveWebProcessFiles();

}  // namespace cef_page::webkit
