// Runs one test command and, once it has ended, ends whatever it left behind. A test that aborts (a failed Qt
// assertion, a sanitizer's report) runs no destructors, so the servers, peers and programs it started would live
// on, holding ctest's output pipe open: ctest then waits for them forever. As the children's subreaper this
// process inherits every orphan of the test, however deep, and kills them when the test is over.
//
// Usage: ovrix_test_reaper COMMAND [ARGUMENT...]; exits with the command's status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        std::perror("prctl(PR_SET_CHILD_SUBREAPER)");
    const pid_t test = fork();
    if (test < 0)
    {
        std::perror("fork");
        return 2;
    }
    if (test == 0)
    {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    // A stop asked of this process (ctest's timeout) is the test's.
    static pid_t stopped = test;
    std::signal(SIGTERM, [](int) { kill(stopped, SIGTERM); });
    std::signal(SIGINT, [](int) { kill(stopped, SIGINT); });
    int status = 0;
    while (waitpid(test, &status, 0) < 0 && errno == EINTR)
    {
    }
    // What is left are orphans that came to us: kill each child we still have until none is left.
    for (;;)
    {
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/%d/task/%d/children", int(getpid()), int(getpid()));
        FILE* children = std::fopen(path, "r");
        int pid = 0;
        bool any = false;
        while (children && std::fscanf(children, "%d", &pid) == 1)
        {
            kill(pid, SIGKILL);
            any = true;
        }
        if (children)
            std::fclose(children);
        if (!any)
            break;
        while (waitpid(-1, nullptr, WNOHANG) > 0)
        {
        }
        usleep(10000);
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
