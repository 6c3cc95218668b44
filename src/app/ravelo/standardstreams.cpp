// The code of standardstreams.h: standard input, output and error kept open.

#include "standardstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

void openStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return;
        // (The lowest free number, fd itself, as the lower ones are open.)
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool flushStandardOutput() {
    // std::cout writes through the C stream (synchronised with stdio): its bytes may still wait
    // in that stream's buffer, where only fflush shows a failed write.
    std::cout.flush();
    bool written = !std::cout.fail();
    if (std::fflush(stdout) != 0) written = false;
    if (std::ferror(stdout)) written = false;
    return written;
}
