#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QTimer;

// What one start of the program hands to the running copy: the kind of the text and the text.
struct SCopyData
{
    uint32_t kind = 0;
    QString text;
};

// The channel on which a later start hands its argument to the running copy: a local stream socket in a private
// folder. A record is the kind (32 bits), the byte count of the text as UTF-16 with its terminating zero (length
// × 2 + 2, 32 bits) and that text, all little-endian; the running copy answers with 32 bits once it has handled the
// record. Only processes of the same user are served: the user at the other end is read from the connection itself
// (not from the folder's permissions alone), and the sender checks the listener in the same way.
class CInstanceChannel final : public QObject
{
    Q_OBJECT

public:
    static constexpr uint32_t MAX_TEXT_BYTES = 1u << 20;
    static constexpr int WAIT_MS = 10000;

    // Runs for each record of a process of this user; what it returns is the answer.
    using Handler = std::function<bool(const SCopyData&)>;

    explicit CInstanceChannel(Handler handler);
    ~CInstanceChannel() override;
    CInstanceChannel(const CInstanceChannel&) = delete;
    CInstanceChannel& operator=(const CInstanceChannel&) = delete;

    // Listens at path. A socket left there by a run that ended is replaced, so only the holder of the instance
    // lock may call this.
    bool Listen(const QString& path, QString* error = nullptr);
    bool IsListening() const;
    void Close();

    enum class ESendResult
    {
        Delivered,
        NotReached, // nobody listens (in time), or the connection failed
        NoAnswer,   // the listener took the connection but did not answer in time, or closed it
        Declined,   // the listener answered that it did not take the record
        WrongUser,  // the listener is a process of another user: nothing was sent
    };
    // Hands the record to the process listening at path: waits up to connectWaitMs for the connection (the running
    // copy may still be starting), then up to answerWaitMs for its answer. A record whose sender gave up waiting is
    // not acted on by the running copy.
    static ESendResult Send(const QString& path, const SCopyData& record, int connectWaitMs = WAIT_MS,
                            int answerWaitMs = WAIT_MS, QString* error = nullptr);

    static QByteArray Encode(const SCopyData& record);
    enum class EDecode
    {
        Incomplete,
        Complete,
        Malformed,
    };
    // A record that fills bytes exactly; a byte count that is odd, 0, too large or without the terminating zero is
    // malformed, and so are bytes beyond the record.
    static EDecode Decode(const QByteArray& bytes, SCopyData& record);

    // The user id of the process at the other end of a connected local socket; false when the system does not say.
    static bool GetPeerUid(qintptr descriptor, uint32_t& uid);

Q_SIGNALS:
    // A connection of another user was closed without reading from it.
    void Refused(uint32_t uid);

private:
    struct SConnection
    {
        QByteArray received;
        std::unique_ptr<QTimer> timeout;
    };

    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);
    void Drop(QLocalSocket* socket);

    Handler handler;
    std::unique_ptr<QLocalServer> server;
    std::map<QLocalSocket*, SConnection> connections;
};
