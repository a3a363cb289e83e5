// The tervix executable.
#include "app/entry.h"
#include "app/shell/embedded_assets.h"

int main(int argc, char** argv) {
    return tervix::app::main_entry(argc, argv, tervix::shell::embedded_ui_assets());
}
