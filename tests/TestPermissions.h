#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Root passes every file-permission check, so a test of a denied read or write proves nothing when run as root
// (as CI does). While this guard lives, the process's effective set lacks the two capabilities that override file
// permissions, so they bind root too; the permitted set keeps them and the destructor takes them back.
class CFilePermissionsBind final
{
public:
    CFilePermissionsBind()
    {
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~CFilePermissionsBind()
    {
        if (dropped)
            syscall(SYS_capset, &header, saved);
    }
    CFilePermissionsBind(const CFilePermissionsBind&) = delete;
    CFilePermissionsBind& operator=(const CFilePermissionsBind&) = delete;

    // False when permissions still do not bind (the capabilities could not be dropped).
    bool Binds() const { return geteuid() != 0 || dropped; }

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};
