/* A program that returns from main while its device is being reopened,
 * without closing the library: run by test_reconnect.cpp in a directory
 * whose configuration names LINK for the display ("display") or the
 * keyboard ("board"). It opens the device, says "open", waits until the
 * device is gone (the test ends it) and says "gone", then waits for the
 * link to come back (the test starts a device there) and for an attempt
 * that began after that, and returns while it runs. When it finds the
 * device back before it saw such an attempt it says "missed", waits for the
 * device to go again (the test ends it once more) and tries again, five
 * rounds at most. Exit status 0; 2 when a step does not come within its
 * time. */
#include "klavo.h"
#include "taktilo.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int board;
static int connected, reconnecting; /* the library's states */

static int state(void) { return board ? klavo_state() : taktilo_state(); }
static void wait_a_little(void)
{
    if (board)
        klavo_wait(20);
    else
        taktilo_wait(20);
}

/* Waits up to ten seconds for the state to become (or, with `leave`, to
 * stop being) `wanted`; 0 when it does not. While the device is connected
 * the library's wait finds the loss; while it is gone the state is looked
 * at often, for an open of a device that answers at once is short. */
static int until(int wanted, int leave)
{
    const struct timespec pause = {0, 200 * 1000};
    const time_t end = time(NULL) + 10;
    while (time(NULL) < end) {
        const int now = state();
        if ((now == wanted) != leave) return 1;
        if (now == connected)
            wait_a_little();
        else
            nanosleep(&pause, NULL);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    board = strcmp(argv[1], "board") == 0;
    connected = board ? KLAVO_CONNECTED : TAKTILO_CONNECTED;
    reconnecting = board ? KLAVO_RECONNECTING : TAKTILO_RECONNECTING;
    const char *link = argv[2];
    if (!(board ? klavo_init() : taktilo_init())) {
        printf("init failed: %s\n", board ? klavo_geterror() : taktilo_geterror());
        return 2;
    }
    if (!board) taktilo_display("kept while gone");
    printf("open\n");
    fflush(stdout);
    if (!until(connected, 1)) return 2;
    printf("gone\n");
    fflush(stdout);
    for (int round = 0; round < 5; ++round) {
        const time_t end = time(NULL) + 10;
        while (access(link, F_OK) != 0) {
            if (time(NULL) > end) return 2;
            wait_a_little();
        }
        /* An attempt under way may have started before the link was back:
         * the next one finds the device. */
        if (state() == reconnecting && !until(reconnecting, 1)) return 2;
        /* The open of a device that answers at once takes a few
         * milliseconds; on a loaded machine this process may not run
         * within them and find the device back instead. It says so, and
         * the test takes the device away once more. */
        const time_t again = time(NULL) + 10;
        int now;
        while ((now = state()) != reconnecting && now != connected && time(NULL) < again) {
            const struct timespec pause = {0, 200 * 1000};
            nanosleep(&pause, NULL);
        }
        if (now == reconnecting) {
            printf("returning while reconnecting\n");
            fflush(stdout);
            return 0;
        }
        if (now != connected) return 2;
        printf("missed\n");
        fflush(stdout);
        if (!until(connected, 1)) return 2;
        printf("gone\n");
        fflush(stdout);
    }
    return 2;
}
