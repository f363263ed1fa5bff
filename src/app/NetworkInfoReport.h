#pragma once

#include <QString>

#include <vector>

// The report of the client's network state: its own identity, the eD2k connection and server, Kademlia and the web
// interface, as runs of text with the section titles in bold. The short form (the server window's My Info) leaves
// out the client section and the details; the full form is the network information dialog's.
struct SReportRun
{
    QString text;
    bool bold = false;
};
std::vector<SReportRun> BuildNetworkInfoReport(bool full);
// The runs as one plain text.
QString NetworkInfoReportText(bool full);
