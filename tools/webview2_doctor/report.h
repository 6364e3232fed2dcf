// The two forms of the doctor's report.
#pragma once

#include <string>

#include "diagnosis.h"

namespace doctor {

// Readable text, a few lines per section.
std::wstring TextReport(const Diagnosis& diagnosis);

// One JSON object for scripts, followed by a line end. Its fields:
//   found                  true when a runtime would be used (exit status 0)
//   result                 the search's HRESULT as "0x%08X" (0x00000000 when found)
//   clientPath             full path of the client library that would be loaded, or null
//   version                the chosen runtime's version text (discovery only), or null
//   channel                "stable", "beta", "dev", "canary" or "internal" (discovery only), or null
//   process                {executablePath, executableName, executableOverridden (--exe in effect),
//                           appUserModelId (null: none), appUserModelIdResult ("0x%08X"),
//                           highIntegrity (environment and user policies are then skipped)}
//   settings               one object per setting, in the order the locator treats them:
//                          browserFolder, userDataFolder, edgeView, releaseChannels,
//                          channelSearchKind, releaseChannelPreference. Each has
//                          {setting, source ("environment", "machinePolicy", "userPolicy",
//                           "none": the caller's value stays, "notConsulted"), variable,
//                           policy (null for edgeView), wildcard (whether "*" is tried),
//                           valueName (the policy value that matched, or null),
//                           value (text found, or null), ignoredEnvironmentValue
//                           (a variable that is set but skipped at high integrity, or null)}
//   request                what the locator's own override pass produced: {browserExecutableFolder,
//                          downgradeVersionFolder, userDataFolder (texts or null), useEdgeView,
//                          releaseChannels, releaseChannelsSet, channelSearchKind,
//                          channelSearchKindSet}
//   explanationAgrees      false when the settings above add up to another request; the
//                          request shown (the locator's own) is the one used
//   disagreements          names of the request fields that differ
//   downgradeVersion       {eventsObservable, events: [{message, detail, applied}]}; no events
//                          means no policy key or no executable name
//   search                 {mode ("explicit" or "discovery"), folderSource
//                           ("downgradeVersionFolder", "browserExecutableFolder" or null),
//                           folder (or null), channelOrder (channel names),
//                           candidates: [{channel, source ("machine", "user", "package"),
//                             outcome ("accepted", "noEntry", "folderUnusable", "belowMinimum",
//                             "clientMissing", "inaccessible", "packageNotFound"),
//                             path, version}],
//                           candidatesAgree (false when the walk above ends elsewhere than the
//                             real search; the real search's verdict is the one shown)}
//   locatorOutput          the debugger lines the locator wrote during its pass and search
std::string JsonReport(const Diagnosis& diagnosis);

}  // namespace doctor
