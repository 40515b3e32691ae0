#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <deque>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The sender of a built incoming message (defaults: the user of the captures).
struct FakeTelegramUser
{
    qint64 id = 1609506098;
    QString firstName = QStringLiteral("Mark");
    std::optional<QString> username = QStringLiteral("g_booking");
    bool isBot = false;
};

// A Telegram Bot API server in miniature: real HTTP/1.1 on 127.0.0.1 with an
// ephemeral port, served from the test's own event loop. It answers the Bot
// API methods the application uses with bodies shaped like the captures in
// tests/data/samples/telegram, holds getUpdates long polls until an update is
// pushed or the poll's timeout ends, serves files under /file/bot<token>/,
// checks the "entities" of a text as the Bot API does (refusing one that
// runs past the text or splits a character, with Telegram's own words),
// records every call, and can be told to misbehave per method.
class FakeBotApiServer : public QObject
{
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static inline const QString defaultToken = QStringLiteral("123456789:AAHfake-Token_for_tests0123456789");
    static inline const QString defaultBotUsername = QStringLiteral("el_mon_test_bot");
    // The longest text of a message, in UTF-16 code units.
    static constexpr qsizetype maxTextLength = 4096;

    struct UploadedFile
    {
        QString field;
        QString fileName;
        QByteArray bytes;
    };

    struct Call
    {
        QString method;      // "getUpdates", ..., or "file" for a download
        QString path;        // the file path of a download
        bool tokenAccepted = true;
        qint64 atMs = 0;     // when it arrived, milliseconds since the epoch
        nlohmann::json params = nlohmann::json::object(); // query, JSON, form and multipart fields
        QList<UploadedFile> files;
        qint64 sentMessageId = 0; // the message a sendMessage created
        int serial = -1;          // its place in calls() until clearCalls()

        bool has(const char *key) const { return params.contains(key); }
        // A parameter as text: strings as they are, numbers in decimal, else JSON.
        QString str(const char *key) const;
        qint64 integer(const char *key) const;
    };

    // What to do instead of (or before) the normal answer to one request.
    struct Fault
    {
        enum class Kind { none, drop, status, raw };
        Kind kind = Kind::none;
        int httpStatus = 0;
        int retryAfter = 0;
        int delayMs = 0; // before acting; -1: never answer
        QByteArray body;  // the whole answer body of a raw fault

        static Fault dropConnection() { return {Kind::drop, 0, 0, 0}; }
        static Fault delay(int ms) { return {Kind::none, 0, 0, ms}; }
        static Fault hang() { return {Kind::none, 0, 0, -1}; }
        static Fault serverError(int status = 502) { return {Kind::status, status, 0, 0}; }
        static Fault unauthorized() { return {Kind::status, 401, 0, 0}; }
        static Fault notFound() { return {Kind::status, 404, 0, 0}; }
        static Fault conflict() { return {Kind::status, 409, 0, 0}; }
        static Fault tooManyRequests(int retryAfterSeconds) { return {Kind::status, 429, retryAfterSeconds, 0}; }
        // Answers with exactly this status and body (JSON content type).
        static Fault rawAnswer(int status, QByteArray body) { return {Kind::raw, status, 0, 0, std::move(body)}; }
    };

    explicit FakeBotApiServer(QString token = defaultToken, QObject *parent = nullptr);
    ~FakeBotApiServer() override;

    QUrl url() const;
    quint16 port() const;
    QString token() const { return _token; }
    // Requests with any other token get 401, as after the token was revoked.
    void setToken(QString token) { _token = std::move(token); }
    void setBotUsername(QString username) { _botUsername = std::move(username); }
    // The bot's own user as getMe gives it.
    Json botUser() const;

    // ---- updates
    // Queues an update (update_id assigned when absent) and answers a waiting
    // getUpdates. Returns the update_id.
    qint64 pushUpdate(Json update);
    // Wraps a message (see the builders) into an update; fills in message_id
    // and date when absent.
    qint64 pushMessage(Json message);
    qint64 pushCallbackQuery(Json query);
    // The user (of the private chat chatId) pressed Stop on draft draftId. Like
    // every update of a kind the bot did not ask for in allowed_updates, it is
    // dropped unless the bot's last getUpdates asked for it.
    qint64 pushStoppedMessageGeneration(qint64 chatId, qint64 draftId, const FakeTelegramUser &user = {});
    // Queues an update given as the text of its members after "update_id" (which
    // is assigned), as it stands: for updates no JSON reader takes whole. The
    // getUpdates answers that hold it are then unreadable too.
    qint64 pushUpdateText(const QByteArray &members);
    // The next getUpdates is answered with exactly these bytes.
    void queueRawGetUpdatesAnswer(QByteArray body);
    // Every getUpdates is answered with these bytes until one asks for an offset
    // past lastUpdateId, as Telegram sends unconfirmed updates again.
    void serveRawUntilConfirmed(QByteArray body, qint64 lastUpdateId);
    // Updates not yet confirmed by an offset.
    int pendingUpdates() const { return int(_updates.size()); }
    // Longest time a getUpdates is held, whatever timeout it asks for (-1: as asked).
    void setMaxPollHoldMs(int ms) { _maxPollHoldMs = ms; }
    int heldPolls() const;

    // ---- message drafts: answered in private chats, refused elsewhere as
    // Telegram refuses them; a server that does not know the method answers 404.
    void setKnowsDrafts(bool knows) { _knowsDrafts = knows; }

    // ---- faults: applied to the next `times` requests of method (-1: every one)
    void injectFault(const QString &method, Fault fault, int times = 1);
    void clearFaults(const QString &method = QString());
    // Every request is answered ms late, on top of any fault's own delay: a
    // link to a far server. A held getUpdates starts waiting that late.
    void setAnswerDelayMs(int ms) { _answerDelayMs = ms; }

    // ---- files for getFile and downloads
    void addFile(const QString &fileId, const QString &filePath, const QByteArray &bytes);

    // ---- what was asked
    const QList<Call> &calls() const { return _calls; }
    QList<Call> calls(const QString &method) const;
    int callCount(const QString &method) const;
    Call lastCall(const QString &method) const;
    // The texts of the sendMessage calls to chatId, in order.
    QStringList sentTexts(qint64 chatId) const;
    // Processes events until at least count calls of method were received.
    bool waitForCall(const QString &method, int count = 1, int timeoutMs = 5000);
    // Waits for count more calls of method than there are now.
    bool waitForNextCall(const QString &method, int timeoutMs = 5000) { return waitForCall(method, callCount(method) + 1, timeoutMs); }
    void clearCalls() { _calls.clear(); }
    int connectionsAccepted() const { return _connectionsAccepted; }

    // ---- builders of incoming messages, shaped like real updates
    using Sender = FakeTelegramUser;
    static Json user(const Sender &sender);
    static Json textMessage(qint64 chatId, const QString &text, const Sender &from = {});
    static Json withReplyTo(Json message, const Json &repliedTo);
    static Json withCaption(Json message, const QString &caption);
    // fileIds: one per size, smallest first.
    static Json photoMessage(qint64 chatId, const QStringList &fileIds, std::optional<QString> caption = std::nullopt,
                             const Sender &from = {});
    static Json documentMessage(qint64 chatId, const QString &fileId, std::optional<QString> fileName,
                                std::optional<QString> caption = std::nullopt, const Sender &from = {});
    static Json audioMessage(qint64 chatId, const QString &fileId, std::optional<QString> fileName,
                             std::optional<QString> title, std::optional<QString> caption = std::nullopt,
                             const Sender &from = {});
    static Json inMediaGroup(Json message, const QString &mediaGroupId);
    // A button press on message messageId of chat chatId.
    static Json callbackQuery(qint64 chatId, qint64 messageId, std::optional<QString> data, const Sender &from = {});
    // A MessageGenerationStopped object.
    static Json stoppedMessageGeneration(qint64 chatId, qint64 draftId, const Sender &user = {});

signals:
    void callReceived(const QString &method);

private:
    struct Connection
    {
        QByteArray buffer;
        bool busy = false; // a request of this connection awaits its answer
        bool closeAfterAnswer = false;
    };
    struct Request
    {
        QByteArray verb;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };
    struct HeldPoll
    {
        QPointer<QTcpSocket> socket;
        qint64 offset = 0;
        int limit = 100;
        QPointer<QTimer> timer;
    };
    struct FaultEntry
    {
        Fault fault;
        int remaining = 1;
    };

    void _onNewConnection();
    void _onReadyRead(QTcpSocket *socket);
    void _handle(QTcpSocket *socket, Request request);
    void _serve(QTcpSocket *socket, Call call, std::optional<Fault> fault);
    void _answerApi(QTcpSocket *socket, const Call &call);
    void _answerGetUpdates(QTcpSocket *socket, const Call &call);
    void _answerDraft(QTcpSocket *socket, const Call &call);
    bool _wantsUpdates(const QString &kind) const;
    void _answerHeldPolls();
    QByteArray _updatesBody(qint64 offset, int limit) const;
    void _confirmUpTo(qint64 offset);
    bool _hasUpdatesFrom(qint64 offset) const;
    std::optional<Fault> _takeFault(const QString &method);
    void _respond(QTcpSocket *socket, int status, const QByteArray &body,
                  const QByteArray &contentType = QByteArrayLiteral("application/json"));
    static QByteArray _errorBody(int status, int retryAfter);
    Json _sentMessage(const Call &call, Json extra);

    QTcpServer *_server;
    QString _token;
    QString _botUsername = defaultBotUsername;
    QHash<QTcpSocket *, Connection> _connections;
    struct QueuedUpdate
    {
        qint64 id;
        QByteArray text; // as it appears in getUpdates answers
    };
    std::deque<QueuedUpdate> _updates;
    std::deque<QByteArray> _rawAnswers;
    std::optional<std::pair<QByteArray, qint64>> _stickyRawAnswer; // body, last update_id in it
    QList<HeldPoll> _heldPolls;
    QHash<QString, std::deque<FaultEntry>> _faults;
    struct StoredFile
    {
        QString path;
        QByteArray bytes;
    };
    QHash<QString, StoredFile> _filesById;
    QHash<QString, QByteArray> _filesByPath;
    QList<Call> _calls;
    qint64 _nextUpdateId = 449012333;
    qint64 _nextIncomingMessageId = 55;
    qint64 _nextSentMessageId = 2746;
    int _maxPollHoldMs = -1;
    int _answerDelayMs = 0;
    QStringList _allowedUpdates; // of the last getUpdates that named them
    bool _knowsDrafts = true;
    int _connectionsAccepted = 0;
};
