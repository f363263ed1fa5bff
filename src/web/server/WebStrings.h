#pragma once

#include <cstdint>

// Numbers of the web interface's texts in the string table.
constexpr uint32_t STRING_WEB_DISABLED = 313;
constexpr uint32_t STRING_WEB_ENABLED = 848;
constexpr uint32_t STRING_WEB_ACCESS_DENIED = 872;
constexpr uint32_t STRING_WEB_CANT_OPEN_TEMPLATE = 874;
constexpr uint32_t STRING_WEB_INTERFACE = 913;
constexpr uint32_t STRING_WEB_TEMPLATE_TOO_OLD = 62001;
constexpr uint32_t STRING_WEB_SHIPPED_TEMPLATE_USED = 62107;
constexpr uint32_t STRING_WEB_REJECTED_CONNECTION = 62002;
constexpr uint32_t STRING_WEB_LISTENING = 62003;
constexpr uint32_t STRING_WEB_LISTEN_FAILED = 62004;
constexpr uint32_t STRING_WEB_LOGOUT = 62005;
constexpr uint32_t STRING_WEB_ADMIN_LOGIN = 62006;
constexpr uint32_t STRING_WEB_GUEST_LOGIN = 62007;
constexpr uint32_t STRING_WEB_FAILED_LOGIN = 62008;
constexpr uint32_t STRING_WEB_LOGIN = 62009;
constexpr uint32_t STRING_WEB_ENTER_PASSWORD = 62010;
constexpr uint32_t STRING_WEB_LOGIN_NOW = 62011;
constexpr uint32_t STRING_WEB_LINK_ADDED = 62012;
constexpr uint32_t STRING_WEB_LINK_WRONG_PASSWORD = 62013;
constexpr uint32_t STRING_WEB_LINK_INVALID = 62106;
constexpr uint32_t STRING_WEB_DEBUG_LOG = 62014;
constexpr uint32_t STRING_WEB_SHUTDOWN_PROGRAM = 62015;
constexpr uint32_t STRING_WEB_SHUTDOWN_SYSTEM = 62016;
constexpr uint32_t STRING_WEB_ADMIN_MENU = 62017;
constexpr uint32_t STRING_WEB_LOGOUT_LABEL = 62018;
constexpr uint32_t STRING_WEB_FILE_DETAILS = 62019;
constexpr uint32_t STRING_WEB_UNLIMITED = 62020;
constexpr uint32_t STRING_WEB_CONFIRM_REMOVE_SERVER = 62021;
constexpr uint32_t STRING_WEB_CONFIRM_REBOOT = 62022;
constexpr uint32_t STRING_WEB_CONFIRM_SHUTDOWN = 62023;
constexpr uint32_t STRING_WEB_GZIP_COMMENT = 62100;
constexpr uint32_t STRING_WEB_REFRESH_TIME = 62101;
constexpr uint32_t STRING_WEB_REFRESH_COMMENT = 62102;
constexpr uint32_t STRING_WEB_SPEED_LIMITS = 62103;
constexpr uint32_t STRING_WEB_BANDWIDTH_LIMITS = 62104;
