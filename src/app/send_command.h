#pragma once

#include <QStringList>

// `quillo send`: the send job from a shell or another program, without a display.
//
//   quillo send --to FILE|- --text TEXT|--text-file FILE [--user ID] [--data-folder DIR]
//
// The account is the last one logged in on this data folder (or --user), with its remembered
// password or the environment's QUILLO_PASSWORD. The job is the send page's: the same
// batches, records, opt-out list, pause and stored plan, so a run that was killed and is
// started again with the same list and text sends only what is left. It prints the job's
// lines and a summary. Exit codes: kSendExit*.
inline constexpr int kSendExitAllSent = 0;     // every batch taken
inline constexpr int kSendExitSomeFailed = 1;  // some batches not taken or of unknown outcome, or stopped
inline constexpr int kSendExitRefused = 2;     // the gateway refused the job (a result code, the balance)
inline constexpr int kSendExitBadInput = 3;    // options, list, text or data folder unusable
inline constexpr int kSendExitCannotLogIn = 4; // no account or password, or the gateway refused them
inline constexpr int kSendExitBusy = 5;        // another program sends from this data folder now

// Whether the command line asks for `quillo send`.
bool IsSendCommand(int argc, char** argv);
// Runs it; `arguments` as QCoreApplication::arguments() gives them. Needs a QCoreApplication.
int RunSendCommand(const QStringList& arguments);
