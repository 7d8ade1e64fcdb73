#pragma once

// Takes the picture of this session's instances (SessionInstances): every
// main window, visible or hidden, with its process, its thread and its
// process's account, every process of the registered executable, and whether
// each of this account's window threads answers. The only part of the
// connection that walks windows and probes them.

#include <string>

#include "automation/SessionInstances.h"

namespace addin {

// How long one thread gets to answer a probe, and how often one that did not
// is asked again.
const DWORD probeTimeoutMs = 2000;
const DWORD probeIntervalMs = 1000;

// Surveys the session. executableImage is the registered executable's file
// name (empty: unknown, no process is taken for an instance without a
// window). The command lines of this account's processes that show no
// window are read first. Each thread of this account's windows is probed
// once, through one of its windows, all threads of a round at once; one
// that did not answer is asked again about once a second while its answer
// is awaited (AwaitsAnswer: not a leftover's, nor a hidden one's beside an
// answering visible window) and the busy limit in force lasts. No round
// starts past the limit, so the survey ends within one probe's time of it;
// a first round is always made, so even at a limit of 0 a working instance
// answers its probe. The time spent, the first round's included, is charged
// to that limit. A window that closed meanwhile is dropped and the walk
// made again.
SessionInstances SurveySession(const std::wstring& executableImage);

}  // namespace addin
