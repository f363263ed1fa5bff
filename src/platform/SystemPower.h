#pragma once

// Asks the system to power the machine off (or to restart it) through systemd; true when the request was handed
// to `systemctl`. Whether the system then obeys is its own business.
bool RequestSystemShutdown(bool reboot);
