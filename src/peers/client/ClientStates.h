#pragma once

#include <cstdint>

// The states a peer object moves through; one byte each, the numbers are those the windows and the statistics
// have always shown.

enum EDownloadState : uint8_t
{
    DS_DOWNLOADING = 0,
    DS_ONQUEUE = 1,
    DS_CONNECTED = 2,
    DS_CONNECTING = 3,
    DS_WAITCALLBACK = 4,
    DS_WAITCALLBACKKAD = 5,
    DS_REQHASHSET = 6,
    DS_NONEEDEDPARTS = 7,
    DS_TOOMANYCONNS = 8,
    DS_TOOMANYCONNSKAD = 9,
    DS_LOWTOLOWIP = 10,
    DS_BANNED = 11,
    DS_ERROR = 12,
    DS_NONE = 13,
    DS_REMOTEQUEUEFULL = 14,
};

enum EUploadState : uint8_t
{
    US_TRANSFERRING = 0,
    US_ONQUEUE = 1,
    US_CONNECTING = 2,
    US_BANNED = 3,
    US_NONE = 4,
};

enum EKadState : uint8_t
{
    KS_NONE = 0,
    KS_FWCHECKQUEUED = 1,
    KS_FWCHECKCONNECTING = 2,
    KS_FWCHECKCONNECTED = 3,
    KS_BUDDYQUEUED = 4,
    KS_BUDDYINCOMING = 5,
    KS_BUDDYCONNECTING = 6,
    KS_BUDDYCONNECTED = 7,
    KS_QUEUEDFWCHECKUDP = 8,
    KS_FWCHECKUDP = 9,
    KS_FWCHECKCONNECTINGUDP = 10,
};

enum EConnectingState : uint8_t
{
    CONN_NONE = 0,
    CONN_DIRECT_TCP = 1,
    CONN_DIRECT_CALLBACK = 2,
    CONN_BUDDY_CALLBACK = 3,
    CONN_SERVER_CALLBACK = 4,
    CONN_CHECKING = 5,
};

enum ESecureIdentState : uint8_t
{
    IS_NOTHINGNEEDED = 0,
    IS_SIGNATURENEEDED = 1,
    IS_KEYANDSIGNEEDED = 2,
};

enum EChatCaptchaState : uint8_t
{
    CAPTCHA_NONE = 0,
    CAPTCHA_CHALLENGE_SENT = 1,
    CAPTCHA_SOLVED = 2,
    CAPTCHA_ACCEPTING = 3,
    CAPTCHA_RECEIVED = 4,
    CAPTCHA_SOLUTION_SENT = 5,
};

// The peer's software as the hello and the user hash reveal it.
enum EClientSoftware : uint8_t
{
    SO_OVRIX = 0,
    SO_CDONKEY = 1,
    SO_XVRIX = 2,
    SO_ZOVOZ = 3,
    SO_SHAREAZA = 4,
    SO_MLDONKEY = 10,
    SO_LPHANT = 20,
    SO_EDONKEYHYBRID = 50,
    SO_EDONKEY = 51,
    SO_OLDOVRIX = 52,
    SO_URL = 53, // a web server, the peer of a URL source
    SO_UNKNOWN = 54,
};

// The debug names; a value beyond a table gives "*Unknown*".
const char* DbgGetDownloadStateName(uint8_t state);
const char* DbgGetUploadStateName(uint8_t state);
const char* DbgGetKadStateName(uint8_t state);
