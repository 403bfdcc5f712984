// nfse: the toolkit's libraries for people and scripts, one subcommand at a time.
#include "tools/nfse/commands.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

// One table row: the name, matched exactly against argv[1], the handler, and the line printHelp
// shows.
struct Command {
    std::string_view name;
    int (*run)(int argc, char** argv);
    std::string_view summary;
};

// Table order is the order of the help listing.
constexpr Command kCommands[] = {
    {"xml", runXml, "xml c14n [--with-comments] [--element NAME] FILE | xml resave IN OUT"},
    {"demo", runDemo, "the whole road of an RPS batch against a local simulator, step by step (demo --help)"},
    {"chave", runChave, "chave v110|v200 FIELDS... [--dv]: compose an NF-e access key (chave --help)"},
    {"dv", runDv, "dv KEY: check digit of an NF-e access key"},
    {"sign", runSign, "sign FILE [--batch] [--cert N]: sign a message file in place (sign --help)"},
    {"send", runSend, "send OPERATION FILE [--env 1|2] [--out REPLY]: send a signed message (send --help)"},
    {"store", runStore, "store list | import FILE.pfx | remove N: the certificate store (store --help)"},
};

void printHelp(std::FILE* out) {
    std::fprintf(out, "usage: nfse COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& command : kCommands)
        std::fprintf(out, "  %-6.*s %.*s\n", static_cast<int>(command.name.size()), command.name.data(),
                     static_cast<int>(command.summary.size()), command.summary.data());
    std::fprintf(out, "\nexit codes: %d success, %d bad input or failed operation, %d usage error (each command's\n--help says its own)\n", kExitOk,
                 kExitFailure, kExitUsage);
}

} // namespace

int main(int argc, char** argv) {
    // No command at all prints the help to stderr and exits as a usage error.
    if (argc < 2) {
        printHelp(stderr);
        return kExitUsage;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printHelp(stdout);
        return kExitOk;
    }
    for (const Command& command : kCommands) {
        if (command.name != name)
            continue;
        try {
            // The handler sees argv shifted by one, so its argv[0] is the command name: "nfse sign
            // f.xml" becomes run(2, {"sign", "f.xml"}).
            return command.run(argc - 1, argv + 1);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "nfse %s: %s\n", argv[1], e.what());
            return kExitFailure;
        }
    }
    std::fprintf(stderr, "nfse: unknown command '%s' (nfse --help lists them)\n", argv[1]);
    return kExitUsage;
}
