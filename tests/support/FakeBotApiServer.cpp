#include "FakeBotApiServer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <limits>

namespace {

using Json = FakeBotApiServer::Json;

// Parameters whose form-encoded value is itself JSON.
bool isJsonValuedField(const QString &key)
{
    return key == QLatin1String("reply_markup") || key == QLatin1String("allowed_updates")
           || key == QLatin1String("link_preview_options") || key == QLatin1String("reply_parameters")
           || key == QLatin1String("entities");
}

// ---- message entities, checked as the Bot API checks them

QByteArray badRequest(const QString &description)
{
    return QByteArray::fromStdString(
        Json{{"ok", false}, {"error_code", 400}, {"description", "Bad Request: " + description.toStdString()}}.dump());
}

const QStringList &entityTypes()
{
    static const QStringList types{
        QStringLiteral("mention"),   QStringLiteral("hashtag"),      QStringLiteral("cashtag"),
        QStringLiteral("bot_command"), QStringLiteral("url"),        QStringLiteral("email"),
        QStringLiteral("phone_number"), QStringLiteral("bold"),      QStringLiteral("italic"),
        QStringLiteral("underline"), QStringLiteral("strikethrough"), QStringLiteral("spoiler"),
        QStringLiteral("blockquote"), QStringLiteral("expandable_blockquote"), QStringLiteral("code"),
        QStringLiteral("pre"),       QStringLiteral("text_link"),    QStringLiteral("text_mention"),
        QStringLiteral("custom_emoji"), QStringLiteral("date_time")};
    return types;
}

// Where a web address of a link is one Telegram refuses ("localhost", a
// path), why; else empty.
QString linkProblem(const QString &address)
{
    const QUrl url = QUrl::fromUserInput(address);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return scheme.isEmpty() ? QStringLiteral("Wrong HTTP URL") : QString();
    const QString host = url.host();
    if (!url.isValid() || !host.contains(QLatin1Char('.')) || host.endsWith(QLatin1Char('.'))
        || address.contains(QLatin1Char(' ')))
        return QStringLiteral("Wrong HTTP URL");
    return QString();
}

// The UTF-8 length of text up to the end of the character at unit at.
qsizetype byteOffsetAfter(const QString &text, qsizetype at)
{
    return text.left(at + 1).toUtf8().size();
}

// The description of the Bot API's refusal of entities for text, or none.
std::optional<QString> entityProblem(const QString &text, const nlohmann::json &entities)
{
    if (!entities.is_array())
        return entities.is_string() ? QStringLiteral("can't parse entities JSON object")
                                    : QStringLiteral("expected an Array of MessageEntity");
    const auto inMiddleOfPair = [&text](qsizetype at) {
        return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
    };
    for (const nlohmann::json &entity : entities) {
        const QString prefix = QStringLiteral("can't parse MessageEntity: ");
        if (!entity.is_object())
            return prefix + QStringLiteral("expected an Object");
        for (const char *field : {"offset", "length", "type"}) {
            if (!entity.contains(field))
                return prefix + QStringLiteral("Can't find field \"%1\"").arg(QLatin1String(field));
        }
        if (!entity["offset"].is_number_integer() || !entity["length"].is_number_integer())
            return prefix + QStringLiteral("Field \"%1\" must be of type Number")
                                .arg(entity["offset"].is_number_integer() ? QStringLiteral("length") : QStringLiteral("offset"));
        if (!entity["type"].is_string())
            return prefix + QStringLiteral("Field \"type\" must be of type String");
        const QString type = QString::fromStdString(entity["type"].get<std::string>());
        if (!entityTypes().contains(type))
            return prefix + QStringLiteral("Unsupported type specified");
        if (type == QLatin1String("text_link") && !(entity.contains("url") && entity["url"].is_string()))
            return prefix + QStringLiteral("Can't find field \"url\"");
        if (type == QLatin1String("pre") && entity.contains("language") && !entity["language"].is_string())
            return prefix + QStringLiteral("Field \"language\" must be of type String");
        if (type == QLatin1String("date_time") && !(entity.contains("unix_time") && entity["unix_time"].is_number_integer()))
            return prefix + QStringLiteral("Can't find field \"unix_time\"");
    }
    for (const nlohmann::json &entity : entities) {
        const qint64 offset = entity["offset"].get<qint64>();
        const qint64 length = entity["length"].get<qint64>();
        if (offset < 0 || offset > 1000000)
            return QStringLiteral("receive an entity with incorrect offset %1").arg(offset);
        if (length < 0 || length > 1000000)
            return QStringLiteral("receive an entity with incorrect length %1").arg(length);
        if (length == 0)
            continue; // dropped, as Telegram drops an empty entity
        if (offset > text.size())
            return QStringLiteral("entity begins after the end of the text at UTF-16 offset %1").arg(offset);
        if (offset + length > text.size())
            return QStringLiteral("entity beginning at UTF-16 offset %1 ends after the end of the text at UTF-16 offset %2")
                .arg(offset)
                .arg(offset + length);
        if (inMiddleOfPair(offset))
            return QStringLiteral("entity begins in a middle of a UTF-16 symbol at byte offset %1")
                .arg(byteOffsetAfter(text, offset));
        if (inMiddleOfPair(offset + length))
            return QStringLiteral("entity beginning at UTF-16 offset %1 ends in a middle of a UTF-16 symbol at byte offset %2")
                .arg(offset)
                .arg(byteOffsetAfter(text, offset + length));
        if (entity["type"] == "text_link") {
            const QString address = QString::fromStdString(entity["url"].get<std::string>());
            const QString problem = linkProblem(address);
            if (!problem.isEmpty())
                return QStringLiteral("entity URL '%1' is invalid: %2").arg(address, problem);
        }
        if (entity["type"] == "date_time" && entity["unix_time"].get<qint64>() <= 0)
            return QStringLiteral("invalid date specified");
    }
    return std::nullopt;
}

void putField(nlohmann::json &params, const QString &key, const QByteArray &value)
{
    if (isJsonValuedField(key)) {
        nlohmann::json parsed = nlohmann::json::parse(value.constData(), value.constData() + value.size(), nullptr, false);
        if (!parsed.is_discarded()) {
            params[key.toStdString()] = std::move(parsed);
            return;
        }
    }
    params[key.toStdString()] = value.toStdString();
}

void putQuery(nlohmann::json &params, QByteArray encoded)
{
    encoded.replace('+', "%20");
    const QUrlQuery query(QString::fromLatin1(encoded));
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        putField(params, key, value.toUtf8());
}

QByteArray headerParameter(const QByteArray &header, const QByteArray &name)
{
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        if (piece.startsWith(name + '=')) {
            QByteArray value = piece.mid(name.size() + 1);
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2).replace("\\\"", "\"").replace("\\\\", "\\");
            return value;
        }
    }
    return {};
}

void putMultipart(FakeBotApiServer::Call &call, const QByteArray &body, const QByteArray &boundary)
{
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray part = body.mid(pos, next - pos);
        const qsizetype split = part.indexOf("\r\n\r\n");
        if (split >= 0) {
            QByteArray disposition;
            for (const QByteArray &line : part.left(split).split('\n')) {
                const QByteArray trimmed = line.trimmed();
                if (trimmed.toLower().startsWith("content-disposition:"))
                    disposition = trimmed.mid(int(qstrlen("content-disposition:"))).trimmed();
            }
            const QString name = QString::fromUtf8(headerParameter(disposition, "name"));
            const QByteArray data = part.mid(split + 4);
            if (disposition.contains("filename="))
                call.files.append({name, QString::fromUtf8(headerParameter(disposition, "filename")), data});
            else
                putField(call.params, name, data);
        }
        pos = next + 2;
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    default: return "Error";
    }
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// The entities of a sent text as Telegram keeps them, or none when Telegram
// would refuse them. A "date_time" entity needs an integer unix_time and, when
// it has one, a date_time_format of the form r|w?[dD]?[tT]?; entities that
// reach past the text are dropped, as Telegram drops them.
std::optional<Json> keptEntities(const nlohmann::json &given, qsizetype textLength)
{
    static const QRegularExpression format(QStringLiteral("^(r|w?[dD]?[tT]?)$"));
    if (!given.is_array())
        return std::nullopt;
    Json kept = Json::array();
    for (const nlohmann::json &entity : given) {
        if (!entity.is_object() || !entity.contains("type") || !entity["type"].is_string()
            || !entity.value("offset", nlohmann::json()).is_number_integer()
            || !entity.value("length", nlohmann::json()).is_number_integer())
            return std::nullopt;
        if (entity["type"] == "date_time") {
            if (!entity.value("unix_time", nlohmann::json()).is_number_integer())
                return std::nullopt;
            const nlohmann::json style = entity.value("date_time_format", nlohmann::json(""));
            if (!style.is_string() || !format.match(QString::fromStdString(style.get<std::string>())).hasMatch())
                return std::nullopt;
        }
        const qint64 offset = entity["offset"].get<qint64>();
        const qint64 length = entity["length"].get<qint64>();
        if (offset < 0 || length <= 0 || offset + length > textLength)
            continue;
        kept.push_back(Json::parse(entity.dump()));
    }
    return kept;
}

Json chatFor(qint64 chatId, const FakeBotApiServer::Sender &from)
{
    if (chatId < 0)
        return Json{{"id", chatId}, {"title", "Test-Group"}, {"type", "supergroup"}};
    Json chat = {{"id", chatId}, {"first_name", from.firstName.toStdString()}};
    if (from.username)
        chat["username"] = from.username->toStdString();
    chat["type"] = "private";
    return chat;
}

Json baseMessage(qint64 chatId, const FakeBotApiServer::Sender &from)
{
    return Json{{"from", FakeBotApiServer::user(from)}, {"chat", chatFor(chatId, from)}, {"date", nowSeconds()}};
}

} // namespace

FakeBotApiServer::Json FakeBotApiServer::stoppedMessageGeneration(qint64 chatId, qint64 draftId, const Sender &user)
{
    return Json{{"chat", chatFor(chatId, user)}, {"draft_id", draftId}};
}

qint64 FakeBotApiServer::pushStoppedMessageGeneration(qint64 chatId, qint64 draftId, const FakeTelegramUser &user)
{
    return pushUpdate(Json{{"stopped_message_generation", stoppedMessageGeneration(chatId, draftId, user)}});
}

QString FakeBotApiServer::Call::str(const char *key) const
{
    const auto it = params.find(key);
    if (it == params.end())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

qint64 FakeBotApiServer::Call::integer(const char *key) const
{
    const auto it = params.find(key);
    if (it == params.end())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    return str(key).toLongLong();
}

FakeBotApiServer::FakeBotApiServer(QString token, QObject *parent)
    : QObject(parent), _server(new QTcpServer(this)), _token(std::move(token))
{
    connect(_server, &QTcpServer::newConnection, this, &FakeBotApiServer::_onNewConnection);
    if (!_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeBotApiServer: cannot listen: %s", qPrintable(_server->errorString()));
}

FakeBotApiServer::~FakeBotApiServer()
{
    _server->close();
}

QUrl FakeBotApiServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

quint16 FakeBotApiServer::port() const
{
    return _server->serverPort();
}

Json FakeBotApiServer::botUser() const
{
    return Json{{"id", 1276618370},
                {"is_bot", true},
                {"first_name", "test_el_bot"},
                {"username", _botUsername.toStdString()},
                {"can_join_groups", true},
                {"can_read_all_group_messages", false},
                {"supports_inline_queries", false}};
}

// ---- updates

qint64 FakeBotApiServer::pushUpdate(Json update)
{
    qint64 id = 0;
    if (update.contains("update_id")) {
        id = update["update_id"].get<qint64>();
        if (id < std::numeric_limits<qint64>::max())
            _nextUpdateId = std::max(_nextUpdateId, id + 1);
    } else {
        id = _nextUpdateId++;
        // Telegram writes update_id first.
        Json ordered = {{"update_id", id}};
        for (auto it = update.begin(); it != update.end(); ++it)
            ordered[it.key()] = it.value();
        update = std::move(ordered);
    }
    // Telegram makes no update of a kind the bot did not ask for.
    for (auto it = update.begin(); it != update.end(); ++it) {
        if (it.key() != "update_id" && !_wantsUpdates(QString::fromStdString(it.key())))
            return id;
    }
    // Telegram puts a raw line break after "update_id":N, in each update.
    std::string text = update.dump();
    if (const auto comma = text.find(','); comma != std::string::npos)
        text.insert(comma + 1, "\n");
    _updates.push_back({id, QByteArray::fromStdString(text)});
    _answerHeldPolls();
    return id;
}

qint64 FakeBotApiServer::pushUpdateText(const QByteArray &members)
{
    const qint64 id = _nextUpdateId++;
    _updates.push_back({id, "{\"update_id\":" + QByteArray::number(id) + ",\n" + members + '}'});
    _answerHeldPolls();
    return id;
}

qint64 FakeBotApiServer::pushMessage(Json message)
{
    Json complete = {{"message_id", message.contains("message_id") ? message["message_id"].get<qint64>() : _nextIncomingMessageId++}};
    for (auto it = message.begin(); it != message.end(); ++it)
        if (it.key() != "message_id")
            complete[it.key()] = it.value();
    if (!complete.contains("date"))
        complete["date"] = nowSeconds();
    return pushUpdate(Json{{"message", std::move(complete)}});
}

qint64 FakeBotApiServer::pushCallbackQuery(Json query)
{
    return pushUpdate(Json{{"callback_query", std::move(query)}});
}

void FakeBotApiServer::queueRawGetUpdatesAnswer(QByteArray body)
{
    _rawAnswers.push_back(std::move(body));
    _answerHeldPolls();
}

void FakeBotApiServer::serveRawUntilConfirmed(QByteArray body, qint64 lastUpdateId)
{
    _stickyRawAnswer.emplace(std::move(body), lastUpdateId);
    _answerHeldPolls();
}

int FakeBotApiServer::heldPolls() const
{
    int count = 0;
    for (const HeldPoll &poll : _heldPolls)
        count += poll.socket ? 1 : 0;
    return count;
}

bool FakeBotApiServer::_hasUpdatesFrom(qint64 offset) const
{
    for (const QueuedUpdate &update : _updates)
        if (update.id >= offset)
            return true;
    return false;
}

bool FakeBotApiServer::_wantsUpdates(const QString &kind) const
{
    if (!_allowedUpdates.isEmpty())
        return _allowedUpdates.contains(kind);
    // Without a list, every kind but these few comes.
    static const QStringList onlyWhenAsked{QStringLiteral("chat_member"), QStringLiteral("message_reaction"),
                                           QStringLiteral("message_reaction_count"),
                                           QStringLiteral("stopped_message_generation")};
    return !onlyWhenAsked.contains(kind);
}

void FakeBotApiServer::_confirmUpTo(qint64 offset)
{
    if (offset <= 0)
        return;
    while (!_updates.empty() && _updates.front().id < offset)
        _updates.pop_front();
}

QByteArray FakeBotApiServer::_updatesBody(qint64 offset, int limit) const
{
    QByteArray body = R"({"ok":true,"result":[)";
    int count = 0;
    for (const QueuedUpdate &update : _updates) {
        if (update.id < offset || count >= limit)
            continue;
        if (count++ > 0)
            body += ',';
        body += update.text;
    }
    body += "]}";
    return body;
}

void FakeBotApiServer::_answerHeldPolls()
{
    QList<HeldPoll> still;
    const QList<HeldPoll> held = _heldPolls;
    _heldPolls.clear();
    for (const HeldPoll &poll : held) {
        if (!poll.socket)
            continue;
        if (_stickyRawAnswer && poll.offset <= _stickyRawAnswer->second) {
            delete poll.timer.data();
            _respond(poll.socket, 200, _stickyRawAnswer->first);
        } else if (!_rawAnswers.empty()) {
            delete poll.timer.data();
            const QByteArray body = _rawAnswers.front();
            _rawAnswers.pop_front();
            _respond(poll.socket, 200, body);
        } else if (_hasUpdatesFrom(poll.offset)) {
            delete poll.timer.data();
            _respond(poll.socket, 200, _updatesBody(poll.offset, poll.limit));
        } else {
            still.append(poll);
        }
    }
    _heldPolls += still;
}

// ---- faults and files

void FakeBotApiServer::injectFault(const QString &method, Fault fault, int times)
{
    _faults[method].push_back(FaultEntry{fault, times});
}

void FakeBotApiServer::clearFaults(const QString &method)
{
    if (method.isEmpty())
        _faults.clear();
    else
        _faults.remove(method);
}

std::optional<FakeBotApiServer::Fault> FakeBotApiServer::_takeFault(const QString &method)
{
    auto it = _faults.find(method);
    if (it == _faults.end() || it->empty())
        return std::nullopt;
    FaultEntry &entry = it->front();
    const Fault fault = entry.fault;
    if (entry.remaining > 0 && --entry.remaining == 0)
        it->pop_front();
    return fault;
}

void FakeBotApiServer::addFile(const QString &fileId, const QString &filePath, const QByteArray &bytes)
{
    _filesById.insert(fileId, StoredFile{filePath, bytes});
    _filesByPath.insert(filePath, bytes);
}

// ---- record

QList<FakeBotApiServer::Call> FakeBotApiServer::calls(const QString &method) const
{
    QList<Call> result;
    for (const Call &call : _calls)
        if (call.method == method)
            result.append(call);
    return result;
}

int FakeBotApiServer::callCount(const QString &method) const
{
    int count = 0;
    for (const Call &call : _calls)
        count += call.method == method ? 1 : 0;
    return count;
}

QStringList FakeBotApiServer::sentTexts(qint64 chatId) const
{
    QStringList texts;
    for (const Call &call : _calls) {
        if (call.method == QLatin1String("sendMessage") && call.integer("chat_id") == chatId)
            texts << call.str("text");
    }
    return texts;
}

FakeBotApiServer::Call FakeBotApiServer::lastCall(const QString &method) const
{
    for (auto it = _calls.crbegin(); it != _calls.crend(); ++it)
        if (it->method == method)
            return *it;
    return Call{};
}

bool FakeBotApiServer::waitForCall(const QString &method, int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return callCount(method) >= count; }, timeoutMs);
}

// ---- HTTP

void FakeBotApiServer::_onNewConnection()
{
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        ++_connectionsAccepted;
        _connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeBotApiServer::_onReadyRead(QTcpSocket *socket)
{
    auto it = _connections.find(socket);
    if (it == _connections.end())
        return;
    it->buffer += socket->readAll();
    if (it->busy)
        return;
    const qsizetype headerEnd = it->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = it->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.verb = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (it->buffer.size() < headerEnd + 4 + length)
        return; // the rest of the body is still on its way
    request.body = it->buffer.mid(headerEnd + 4, length);
    it->buffer.remove(0, headerEnd + 4 + length);
    it->busy = true;
    it->closeAfterAnswer = request.headers.value("connection").toLower() == "close";
    _handle(socket, std::move(request));
}

void FakeBotApiServer::_handle(QTcpSocket *socket, Request request)
{
    Call call;
    call.atMs = QDateTime::currentMSecsSinceEpoch();
    QByteArray path = request.target;
    QByteArray query;
    if (const qsizetype mark = path.indexOf('?'); mark >= 0) {
        query = path.mid(mark + 1);
        path = path.left(mark);
    }
    const QString decodedPath = QUrl::fromPercentEncoding(path);
    QString token;
    if (decodedPath.startsWith(QLatin1String("/file/bot"))) {
        const QString rest = decodedPath.mid(int(qstrlen("/file/bot")));
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        token = rest.left(slash);
        call.method = QStringLiteral("file");
        call.path = slash < 0 ? QString() : rest.mid(slash + 1);
    } else if (decodedPath.startsWith(QLatin1String("/bot"))) {
        const QString rest = decodedPath.mid(4);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        token = rest.left(slash);
        call.method = slash < 0 ? QString() : rest.mid(slash + 1);
    }
    call.tokenAccepted = !token.isEmpty() && token == _token;

    putQuery(call.params, query);
    const QByteArray contentType = request.headers.value("content-type");
    if (contentType.startsWith("application/json")) {
        const nlohmann::json body =
            nlohmann::json::parse(request.body.constData(), request.body.constData() + request.body.size(), nullptr, false);
        if (body.is_object())
            for (auto it = body.begin(); it != body.end(); ++it)
                call.params[it.key()] = it.value();
    } else if (contentType.startsWith("application/x-www-form-urlencoded")) {
        putQuery(call.params, request.body);
    } else if (contentType.startsWith("multipart/form-data")) {
        putMultipart(call, request.body, headerParameter(contentType, "boundary"));
    }

    call.serial = int(_calls.size());
    _calls.append(call);
    emit callReceived(call.method);
    std::optional<Fault> fault = _takeFault(call.method);
    if (_answerDelayMs > 0) {
        if (!fault)
            fault = Fault{};
        if (fault->delayMs >= 0)
            fault->delayMs += _answerDelayMs;
    }
    _serve(socket, call, fault);
}

void FakeBotApiServer::_serve(QTcpSocket *socket, Call call, std::optional<Fault> fault)
{
    if (fault && fault->delayMs != 0) {
        if (fault->delayMs < 0)
            return; // never answered; the client gives up or goes away
        Fault rest = *fault;
        rest.delayMs = 0;
        QTimer::singleShot(fault->delayMs, socket, [this, socket, call, rest] { _serve(socket, call, rest); });
        return;
    }
    if (fault && fault->kind == Fault::Kind::drop) {
        _connections.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (fault && fault->kind == Fault::Kind::raw) {
        _respond(socket, fault->httpStatus, fault->body);
        return;
    }
    if (fault && fault->kind == Fault::Kind::status) {
        if (fault->httpStatus >= 500)
            _respond(socket, fault->httpStatus,
                     "<html>\r\n<head><title>" + QByteArray::number(fault->httpStatus) + ' ' + reasonPhrase(fault->httpStatus)
                         + "</title></head>\r\n<body>\r\n<center><h1>" + QByteArray::number(fault->httpStatus) + ' '
                         + reasonPhrase(fault->httpStatus) + "</h1></center>\r\n<hr><center>nginx/1.18.0</center>\r\n</body>\r\n</html>\r\n",
                     QByteArrayLiteral("text/html"));
        else
            _respond(socket, fault->httpStatus, _errorBody(fault->httpStatus, fault->retryAfter));
        return;
    }
    if (!call.tokenAccepted) {
        _respond(socket, 401, _errorBody(401, 0));
        return;
    }
    if (call.method == QLatin1String("file")) {
        const auto it = _filesByPath.constFind(call.path);
        if (it == _filesByPath.constEnd())
            _respond(socket, 404, _errorBody(404, 0));
        else
            _respond(socket, 200, *it, QByteArrayLiteral("application/octet-stream"));
        return;
    }
    _answerApi(socket, call);
}

FakeBotApiServer::Json FakeBotApiServer::_sentMessage(const Call &call, Json extra)
{
    Json botFrom = botUser();
    Json from = {{"id", botFrom["id"]}, {"is_bot", true}, {"first_name", botFrom["first_name"]}, {"username", botFrom["username"]}};
    Json message = {{"message_id", _nextSentMessageId++},
                    {"from", from},
                    {"date", nowSeconds()},
                    {"chat", {{"id", call.integer("chat_id")}, {"type", call.integer("chat_id") < 0 ? "supergroup" : "private"}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        message[it.key()] = it.value();
    return message;
}

void FakeBotApiServer::_answerApi(QTcpSocket *socket, const Call &call)
{
    const auto ok = [](const Json &result) {
        return QByteArray::fromStdString(Json{{"ok", true}, {"result", result}}.dump());
    };
    const QString &method = call.method;
    // Telegram refuses a text longer than 4096 characters, each method in its own words.
    const bool textMethod = method == QLatin1String("sendMessage") || method == QLatin1String("editMessageText");
    if (textMethod && call.str("text").size() > maxTextLength) {
        _respond(socket, 400,
                 method == QLatin1String("sendMessage")
                     ? QByteArrayLiteral(R"({"ok":false,"error_code":400,"description":"Bad Request: message is too long"})")
                     : QByteArrayLiteral(R"({"ok":false,"error_code":400,"description":"Bad Request: MESSAGE_TOO_LONG"})"));
        return;
    }
    // Entities come as they are meant, or the whole message is refused.
    if (call.has("entities")) {
        if (const std::optional<QString> problem = entityProblem(call.str("text"), call.params["entities"])) {
            _respond(socket, 400, badRequest(*problem));
            return;
        }
    }
    if (method == QLatin1String("getUpdates")) {
        _answerGetUpdates(socket, call);
    } else if (method == QLatin1String("getMe")) {
        _respond(socket, 200, ok(botUser()));
    } else if (method == QLatin1String("sendMessage")) {
        Json extra = {{"text", call.str("text").toStdString()}};
        if (call.has("entities")) {
            const std::optional<Json> entities = keptEntities(call.params["entities"], call.str("text").size());
            if (!entities) {
                _respond(socket, 400,
                         R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities JSON object"})");
                return;
            }
            if (!entities->empty())
                extra["entities"] = *entities;
        }
        if (call.has("reply_markup"))
            extra["reply_markup"] = Json::parse(call.params["reply_markup"].dump());
        const Json message = _sentMessage(call, std::move(extra));
        if (call.serial >= 0 && call.serial < _calls.size() && _calls[call.serial].method == call.method)
            _calls[call.serial].sentMessageId = message["message_id"].get<qint64>();
        _respond(socket, 200, ok(message));
    } else if (method == QLatin1String("editMessageText")) {
        Json message = _sentMessage(call, {{"text", call.str("text").toStdString()}, {"edit_date", nowSeconds()}});
        message["message_id"] = call.integer("message_id");
        --_nextSentMessageId;
        _respond(socket, 200, ok(message));
    } else if (method == QLatin1String("sendPhoto")) {
        const qint64 size = call.files.isEmpty() ? 0 : call.files.first().bytes.size();
        const Json photo = Json::array({{{"file_id", "AgACAgIAAxkDAAIBfakePhoto" + std::to_string(_nextSentMessageId)},
                                         {"file_unique_id", "AQADfake" + std::to_string(_nextSentMessageId)},
                                         {"file_size", size},
                                         {"width", 90},
                                         {"height", 67}}});
        _respond(socket, 200, ok(_sentMessage(call, {{"photo", photo}})));
    } else if (method == QLatin1String("getFile")) {
        const auto it = _filesById.constFind(call.str("file_id"));
        if (it == _filesById.constEnd()) {
            _respond(socket, 400, R"({"ok":false,"error_code":400,"description":"Bad Request: invalid file_id"})");
        } else {
            _respond(socket, 200,
                     ok(Json{{"file_id", call.str("file_id").toStdString()},
                             {"file_unique_id", "AQAD" + it.key().left(12).toStdString()},
                             {"file_size", it->bytes.size()},
                             {"file_path", it->path.toStdString()}}));
        }
    } else if (method == QLatin1String("sendMessageDraft") && _knowsDrafts) {
        _answerDraft(socket, call);
    } else if (method == QLatin1String("deleteMessage") || method == QLatin1String("sendChatAction")
               || method == QLatin1String("answerCallbackQuery")) {
        _respond(socket, 200, ok(true));
    } else {
        _respond(socket, 404, _errorBody(404, 0));
    }
}

void FakeBotApiServer::_answerDraft(QTcpSocket *socket, const Call &call)
{
    const auto refuse = [this, socket](const char *description) {
        _respond(socket, 400,
                 QByteArray::fromStdString(
                     Json{{"ok", false}, {"error_code", 400}, {"description", description}}.dump()));
    };
    if (!call.has("chat_id"))
        return refuse("Bad Request: chat_id is empty");
    // Drafts exist in private chats only; chats of other kinds have negative ids.
    if (call.integer("chat_id") < 0)
        return refuse("Bad Request: TEXTDRAFT_PEER_INVALID");
    if (call.integer("draft_id") == 0)
        return refuse("Bad Request: draft_id must be non-zero");
    if (call.str("text").size() > maxTextLength)
        return refuse("Bad Request: TEXTDRAFT_TOO_LONG");
    _respond(socket, 200, R"({"ok":true,"result":true})");
}

void FakeBotApiServer::_answerGetUpdates(QTcpSocket *socket, const Call &call)
{
    const qint64 offset = call.integer("offset");
    _confirmUpTo(offset);
    // The list holds until a later call names another; an empty one means the default.
    if (const auto allowed = call.params.find("allowed_updates"); allowed != call.params.end() && allowed->is_array()) {
        _allowedUpdates.clear();
        for (const auto &kind : *allowed) {
            if (kind.is_string())
                _allowedUpdates << QString::fromStdString(kind.get<std::string>());
        }
    }
    if (_stickyRawAnswer) {
        if (offset <= _stickyRawAnswer->second) {
            _respond(socket, 200, _stickyRawAnswer->first);
            return;
        }
        _stickyRawAnswer.reset();
    }
    if (!_rawAnswers.empty()) {
        const QByteArray body = _rawAnswers.front();
        _rawAnswers.pop_front();
        _respond(socket, 200, body);
        return;
    }
    const int limit = call.has("limit") ? int(call.integer("limit")) : 100;
    const qint64 timeoutSeconds = call.integer("timeout");
    if (_hasUpdatesFrom(offset) || timeoutSeconds <= 0) {
        _respond(socket, 200, _updatesBody(offset, limit));
        return;
    }
    int holdMs = int(timeoutSeconds * 1000);
    if (_maxPollHoldMs >= 0)
        holdMs = std::min(holdMs, _maxPollHoldMs);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    HeldPoll poll{socket, offset, limit, timer};
    connect(timer, &QTimer::timeout, this, [this, socket, timer, offset, limit] {
        _heldPolls.removeIf([timer](const HeldPoll &held) { return held.timer == timer; });
        timer->deleteLater();
        _respond(socket, 200, _updatesBody(offset, limit));
    });
    _heldPolls.append(poll);
    timer->start(holdMs);
}

QByteArray FakeBotApiServer::_errorBody(int status, int retryAfter)
{
    switch (status) {
    case 401:
        return R"({"ok":false,"error_code":401,"description":"Unauthorized"})";
    case 404:
        return R"({"ok":false,"error_code":404,"description":"Not Found"})";
    case 409:
        return R"({"ok":false,"error_code":409,"description":"Conflict: terminated by other getUpdates request; make sure that only one bot instance is running"})";
    case 429:
        return R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after )" + QByteArray::number(retryAfter)
               + R"(","parameters":{"retry_after":)" + QByteArray::number(retryAfter) + "}}";
    default:
        return R"({"ok":false,"error_code":)" + QByteArray::number(status) + R"(,"description":")" + reasonPhrase(status) + "\"}";
    }
}

void FakeBotApiServer::_respond(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &contentType)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Server: nginx/1.18.0\r\n";
    head += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    auto it = _connections.find(socket);
    const bool close = it == _connections.end() || it->closeAfterAnswer;
    head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    socket->write(head + body);
    if (close) {
        socket->disconnectFromHost();
        return;
    }
    it->busy = false;
    if (!it->buffer.isEmpty())
        QTimer::singleShot(0, socket, [this, socket] { _onReadyRead(socket); });
}

// ---- builders

FakeBotApiServer::Json FakeBotApiServer::user(const Sender &sender)
{
    Json json = {{"id", sender.id}, {"is_bot", sender.isBot}, {"first_name", sender.firstName.toStdString()}};
    if (sender.username)
        json["username"] = sender.username->toStdString();
    if (!sender.isBot)
        json["language_code"] = "en";
    return json;
}

FakeBotApiServer::Json FakeBotApiServer::textMessage(qint64 chatId, const QString &text, const Sender &from)
{
    Json message = baseMessage(chatId, from);
    message["text"] = text.toStdString();
    if (text.startsWith(QLatin1Char('/'))) {
        const qsizetype end = text.indexOf(QLatin1Char(' '));
        message["entities"] = Json::array({{{"offset", 0}, {"length", end < 0 ? text.size() : end}, {"type", "bot_command"}}});
    }
    return message;
}

FakeBotApiServer::Json FakeBotApiServer::withReplyTo(Json message, const Json &repliedTo)
{
    message["reply_to_message"] = repliedTo;
    return message;
}

FakeBotApiServer::Json FakeBotApiServer::withCaption(Json message, const QString &caption)
{
    message["caption"] = caption.toStdString();
    return message;
}

FakeBotApiServer::Json FakeBotApiServer::photoMessage(qint64 chatId, const QStringList &fileIds,
                                                      std::optional<QString> caption, const Sender &from)
{
    Json message = baseMessage(chatId, from);
    Json sizes = Json::array();
    int width = 90;
    for (const QString &fileId : fileIds) {
        sizes.push_back({{"file_id", fileId.toStdString()},
                         {"file_unique_id", "AQAD" + fileId.right(8).toStdString()},
                         {"file_size", width * 15},
                         {"width", width},
                         {"height", width * 3 / 4}});
        width *= 3;
    }
    message["photo"] = std::move(sizes);
    if (caption)
        message["caption"] = caption->toStdString();
    return message;
}

FakeBotApiServer::Json FakeBotApiServer::documentMessage(qint64 chatId, const QString &fileId, std::optional<QString> fileName,
                                                         std::optional<QString> caption, const Sender &from)
{
    Json message = baseMessage(chatId, from);
    Json document;
    if (fileName)
        document["file_name"] = fileName->toStdString();
    document["mime_type"] = "application/octet-stream";
    document["file_id"] = fileId.toStdString();
    document["file_unique_id"] = "AgAD" + fileId.right(8).toStdString();
    document["file_size"] = 1558709;
    message["document"] = std::move(document);
    if (caption)
        message["caption"] = caption->toStdString();
    return message;
}

FakeBotApiServer::Json FakeBotApiServer::audioMessage(qint64 chatId, const QString &fileId, std::optional<QString> fileName,
                                                      std::optional<QString> title, std::optional<QString> caption,
                                                      const Sender &from)
{
    Json message = baseMessage(chatId, from);
    Json audio = {{"duration", 187}};
    if (fileName)
        audio["file_name"] = fileName->toStdString();
    if (title)
        audio["title"] = title->toStdString();
    audio["mime_type"] = "audio/mp4";
    audio["file_id"] = fileId.toStdString();
    audio["file_unique_id"] = "AgAD" + fileId.right(8).toStdString();
    audio["file_size"] = 2954160;
    message["audio"] = std::move(audio);
    if (caption)
        message["caption"] = caption->toStdString();
    return message;
}

FakeBotApiServer::Json FakeBotApiServer::inMediaGroup(Json message, const QString &mediaGroupId)
{
    message["media_group_id"] = mediaGroupId.toStdString();
    return message;
}

FakeBotApiServer::Json FakeBotApiServer::callbackQuery(qint64 chatId, qint64 messageId, std::optional<QString> data,
                                                       const Sender &from)
{
    static qint64 nextQueryId = 528936832932263427;
    Json botMessageFrom = {{"id", 1276618370}, {"is_bot", true}, {"first_name", "test_el_bot"},
                           {"username", defaultBotUsername.toStdString()}};
    Json message = {{"message_id", messageId}, {"from", botMessageFrom}, {"chat", chatFor(chatId, from)},
                    {"date", nowSeconds()}, {"text", "⚠️ Context is full. Choose a session:"}};
    Json query = {{"id", std::to_string(nextQueryId++)}, {"from", user(from)}, {"message", std::move(message)},
                  {"chat_instance", "-4947687325066424995"}};
    if (data)
        query["data"] = data->toStdString();
    return query;
}
