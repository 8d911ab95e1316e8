// The options a Linux serial tool answers without touching a port: --help (-h), --version
// and --list. The seed's grammar ignores arguments that begin with "-", so these change the
// meaning of no command line it accepted.
#pragma once

// The lines of the help after the usage text: what this program adds.
void PrintHelpAdditions();
// When the command line asks for one of them, writes its answer and halts with code 0; the
// first of --help, --version, --list given wins. Returns when none was asked for.
void AnswerInfoOption();
