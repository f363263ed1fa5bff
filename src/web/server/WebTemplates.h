#pragma once

#include <QString>

#include <cstdint>

// The sections of the page template, each filled from the section of the same name.
struct WebTemplates
{
    QString sHeader;                    // TMPL_HEADER
    QString sHeaderStylesheet;          // TMPL_HEADER_STYLESHEET
    QString sFooter;                    // TMPL_FOOTER
    QString sServerList;                // TMPL_SERVER_LIST
    QString sServerLine;                // TMPL_SERVER_LINE
    QString sTransferImages;            // TMPL_TRANSFER_IMAGES
    QString sTransferList;              // TMPL_TRANSFER_LIST
    QString sTransferDownHeader;        // TMPL_TRANSFER_DOWN_HEADER
    QString sTransferDownFooter;        // TMPL_TRANSFER_DOWN_FOOTER
    QString sTransferDownLine;          // TMPL_TRANSFER_DOWN_LINE
    QString sTransferUpHeader;          // TMPL_TRANSFER_UP_HEADER
    QString sTransferUpFooter;          // TMPL_TRANSFER_UP_FOOTER
    QString sTransferUpLine;            // TMPL_TRANSFER_UP_LINE
    QString sTransferUpQueueShow;       // TMPL_TRANSFER_UP_QUEUE_SHOW
    QString sTransferUpQueueHide;       // TMPL_TRANSFER_UP_QUEUE_HIDE
    QString sTransferUpQueueLine;       // TMPL_TRANSFER_UP_QUEUE_LINE
    QString sTransferUpQueueBannedShow; // TMPL_TRANSFER_UP_QUEUE_BANNED_SHOW
    QString sTransferUpQueueBannedHide; // TMPL_TRANSFER_UP_QUEUE_BANNED_HIDE
    QString sTransferUpQueueBannedLine; // TMPL_TRANSFER_UP_QUEUE_BANNED_LINE
    QString sTransferUpQueueFriendShow; // TMPL_TRANSFER_UP_QUEUE_FRIEND_SHOW
    QString sTransferUpQueueFriendHide; // TMPL_TRANSFER_UP_QUEUE_FRIEND_HIDE
    QString sTransferUpQueueFriendLine; // TMPL_TRANSFER_UP_QUEUE_FRIEND_LINE
    QString sSharedList;                // TMPL_SHARED_LIST
    QString sSharedLine;                // TMPL_SHARED_LINE
    QString sGraphs;                    // TMPL_GRAPHS
    QString sLog;                       // TMPL_LOG
    QString sServerInfo;                // TMPL_SERVERINFO
    QString sDebugLog;                  // TMPL_DEBUGLOG
    QString sStats;                     // TMPL_STATS
    QString sPreferences;               // TMPL_PREFERENCES
    QString sLogin;                     // TMPL_LOGIN
    QString sAddServerBox;              // TMPL_ADDSERVERBOX
    QString sSearch;                    // TMPL_SEARCH
    QString sProgressbarImgs;           // PROGRESSBARIMGS, a format of an image name (%s) and a width (%i)
    QString sProgressbarImgsPercent;    // PROGRESSBARPERCENTIMG, the same form
    uint16_t iProgressbarWidth = 0;     // PROGRESSBARWIDTH, read as a decimal number
    QString sSearchResultLine;          // TMPL_SEARCH_RESULT_LINE
    QString sSearchHeader;              // TMPL_SEARCH_RESULT_HEADER
    QString sCatArrow;                  // TMPL_CATARROW
    QString sDownArrow;                 // TMPL_DOWNARROW
    QString sUpArrow;                   // TMPL_UPARROW
    QString strDownDoubleArrow;         // TMPL_DNDOUBLEARROW
    QString strUpDoubleArrow;           // TMPL_UPDOUBLEARROW
    QString sKad;                       // TMPL_KADDLG
    QString sBootstrapLine;             // TMPL_BOOTSTRAPLINE
    QString sMyInfoLog;                 // TMPL_MYINFO
    QString sCommentList;               // TMPL_COMMENTLIST
    QString sCommentListLine;           // TMPL_COMMENTLIST_LINE
};
