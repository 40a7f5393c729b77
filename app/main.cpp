// QUILVEX: sorts a conference-room log into message-number order.
#include "app/run.h"
#include "platform/dos/startup.h"

int main(int argc, char** argv) {
    char** args = plat_startup(&argc, argv);
    return quilvex_run(argc, args);
}
