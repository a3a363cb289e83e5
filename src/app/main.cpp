// The tervix executable.
#include "app/entry.h"
#include "app/shell/embedded_assets.h"
#include "app/shell/native.h"

int main(int argc, char** argv) {
    // Comes before main_entry, which runs the program, so the shell is already installed then.
    tervix::shell::install_native_shell(tervix::shell::native_shell());
    return tervix::app::main_entry(argc, argv, tervix::shell::embedded_ui_assets());
}
