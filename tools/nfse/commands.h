// Subcommands of the nfse program. Each takes its own arguments with argv[0] = the subcommand's
// name and returns the process exit code (see kExit*).
#pragma once

#include <string>
#include <string_view>

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // bad input, parse error, file that cannot be read or written
inline constexpr int kExitUsage = 2;   // wrong arguments

int runXml(int argc, char** argv);
int runDemo(int argc, char** argv);
int runChave(int argc, char** argv);
int runDv(int argc, char** argv);
int runSign(int argc, char** argv);
int runStore(int argc, char** argv);
int runSend(int argc, char** argv);

