#include "claude/StreamEventReader.h"

#include "claude/JsonFields.h"
#include "claude/LenientJson.h"

#include <QList>
#include <QStringView>

using nlohmann::json;

namespace {

std::optional<std::string> stringMember(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The first count UTF-16 units of text, without splitting a surrogate pair.
QString leftChars(const QString &text, qsizetype count)
{
    if (count > 0 && count < text.size() && text[count - 1].isHighSurrogate())
        --count;
    return text.left(count);
}

} // namespace

bool StreamEventReader::isBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

StreamEventReader::Event StreamEventReader::readLine(const QString &line)
{
    Event event;
    if (isBlank(line))
        return event;
    const QByteArray bytes = line.toUtf8();
    LenientJson::Reading reading = LenientJson::read(std::string_view(bytes.constData(), size_t(bytes.size())));
    event.unreadable = !reading.complete;
    json &object = reading.value;
    if (!object.is_object())
        return event;
    const std::optional<std::string> type = stringMember(object, "type");
    if (type == "result") {
        if (const auto result = object.find("result"); result != object.end() && result->is_string())
            _result = JsonFields::textOf(*result);
        if (const auto denials = object.find("permission_denials"); denials != object.end() && denials->is_array()) {
            for (const json &denial : *denials) {
                const QString tool = denial.is_object() ? JsonFields::text(denial, "tool_name") : QString();
                if (!tool.isEmpty() && !_deniedTools.contains(tool))
                    _deniedTools << tool;
            }
        }
        event.kind = Event::Kind::result;
    } else if (type == "assistant") {
        if (const auto progress = _progressFromEvent(object, _textBuffer)) {
            event.kind = Event::Kind::progress;
            event.progress = *progress;
        }
    } else if (type == "rate_limit_event") {
        event.kind = Event::Kind::rateLimit;
        event.rateLimit = RateLimitReading::fromEvent(object);
    } else {
        event.kind = Event::Kind::other;
        if (type == "stream_event")
            _readStreamEvent(object, event);
        if (event.kind == Event::Kind::other)
            event.object = std::move(object);
    }
    return event;
}

void StreamEventReader::_readStreamEvent(const json &object, Event &event)
{
    // A subagent's messages are not the answer being written.
    const auto parent = object.find("parent_tool_use_id");
    if (parent != object.end() && !parent->is_null())
        return;
    const auto inner = object.find("event");
    if (inner == object.end() || !inner->is_object())
        return;
    const std::optional<std::string> innerType = stringMember(*inner, "type");
    if (innerType == "message_start") {
        _messageText.clear();
        return;
    }
    if (innerType != "content_block_delta")
        return;
    const auto delta = inner->find("delta");
    if (delta == inner->end() || !delta->is_object() || stringMember(*delta, "type") != "text_delta")
        return;
    _messageText += JsonFields::text(*delta, "text");
    event.kind = Event::Kind::textDelta;
    event.progress = _messageText;
}

QString StreamEventReader::answer() const
{
    return _result ? *_result : _textBuffer;
}

QString StreamEventReader::unreadableNote(const QString &line)
{
    constexpr qsizetype shown = 80;
    return QStringLiteral("Output line not read whole (%1 characters): ").arg(line.size()) + leftChars(line, shown)
           + (line.size() > shown ? QStringLiteral("…") : QString());
}

bool StreamEventReader::hasAnswer() const
{
    return !isBlank(answer());
}

std::optional<QString> StreamEventReader::_progressFromEvent(const json &event, QString &textBuffer)
{
    const auto message = event.find("message");
    if (message == event.end() || !message->is_object())
        return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_array())
        return std::nullopt;
    std::optional<QString> last;
    for (const json &block : *content) {
        if (!block.is_object())
            continue;
        const std::optional<std::string> type = stringMember(block, "type");
        if (type == "thinking") {
            const QString thinking = JsonFields::text(block, "thinking");
            if (!isBlank(thinking))
                last = _firstLine(thinking);
        } else if (type == "text") {
            const QString text = JsonFields::text(block, "text");
            if (!isBlank(text)) {
                textBuffer += text;
                last = _firstLine(text);
            }
        } else if (type == "tool_use") {
            last = _toolActivity(block);
        }
    }
    return last;
}

QString StreamEventReader::_toolActivity(const json &block)
{
    QString name = JsonFields::text(block, "name");
    if (!block.contains("name") || !block.at("name").is_string())
        name = QStringLiteral("tool");

    QString detail;
    const auto input = block.find("input");
    if (input != block.end() && input->is_object()) {
        for (const char *key : {"file_path", "path", "pattern", "command"}) {
            const auto value = input->find(key);
            if (value == input->end() || !value->is_string())
                continue;
            QString s = JsonFields::text(*input, key);
            const qsizetype slash = s.lastIndexOf(QLatin1Char('/'));
            if (slash >= 0)
                s = s.mid(slash + 1);
            if (s.size() > 40)
                s = leftChars(s, 40) + QChar(0x2026);
            detail = QLatin1Char(' ') + s;
            break;
        }
    }

    if (name == QLatin1String("Read"))
        return QStringLiteral("📖 Reading") + detail;
    if (name == QLatin1String("Edit") || name == QLatin1String("Write") || name == QLatin1String("NotebookEdit"))
        return QStringLiteral("✏️ Editing") + detail;
    if (name == QLatin1String("Bash"))
        return QStringLiteral("⚡ Running") + detail;
    if (name == QLatin1String("Grep") || name == QLatin1String("Glob"))
        return QStringLiteral("🔍 Searching") + detail;
    if (name == QLatin1String("Task"))
        return QStringLiteral("🤖 Delegating to agent");
    if (name == QLatin1String("WebFetch") || name == QLatin1String("WebSearch"))
        return QStringLiteral("🌐 Searching the web");
    return QStringLiteral("🔧 ") + name;
}

QString StreamEventReader::_firstLine(const QString &text)
{
    for (const QStringView piece : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = piece.trimmed();
        if (line.isEmpty())
            continue;
        if (line.size() <= 100)
            return line.toString();
        return leftChars(line.toString(), 100) + QChar(0x2026);
    }
    return QString();
}
