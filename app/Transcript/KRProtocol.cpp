// The KR2 realtime-protocol parser; see KRProtocol.h.
#include "app/Transcript/KRProtocol.h"

#include <algorithm>
#include <cstring>

#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "app/Transcript/CorvaneAsciiDoc.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/TranscriptTree.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"
#include "document/Text/TextS.h"
#include "layout/Document/DocumentLock.h"
#include "platform/clock.h"
#include "platform/text_codec.h"

using namespace TranscriptTree;

RUNTIME_CLASS_IMPLEMENT_ABSTRACT(CKRProtocolBase, CRuntimeObject)
RUNTIME_CLASS_IMPLEMENT(CKRProtocolKR2, CKRProtocolBase)

bool RegisterProtocolClasses() {
    return RegisterRuntimeClass(RUNTIME_CLASS(CKRProtocolBase)) && RegisterRuntimeClass(RUNTIME_CLASS(CKRProtocolKR2));
}

int32_t CKRProtocolBase::ReportError(const char*, int32_t, int32_t code, const char*, const char*, int32_t) {
    return code;
}

namespace {

bool IsCommand(uint8_t b) noexcept {
    return KR2CommandLength(b) != 0;
}

// A pair read as a hexadecimal number up to its first non-digit (0 when the first is none).
int32_t HexPair(const uint8_t* p) noexcept {
    int32_t v = 0;
    for (int i = 0; i < 2; ++i) {
        const int32_t d = KR2HexValue(p[i]);
        if (d < 0) break;
        v = v * 16 + d;
    }
    return v;
}

// The four characters of a time code as a 16-bit value: two hexadecimal pairs, the first
// the low byte and the second the high byte.
uint32_t ParseHexWord(const uint8_t* four) noexcept {
    return static_cast<uint32_t>(HexPair(four)) | (static_cast<uint32_t>(HexPair(four + 2)) << 8);
}

// Characters XML cannot carry (and that would shift no backspace count if replaced one for
// one): every control character except tab.
char16_t XmlSafe(char16_t c) noexcept {
    if (c == u'\t') return c;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return u'\uFFFD';
    return c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

int32_t CKRProtocolKR2::TimeCodeToCentiseconds(const uint8_t* four) noexcept {
    const uint32_t v = ParseHexWord(four);
    const int32_t hours = static_cast<int32_t>((v >> 11) & 0x1F);
    const int32_t minutes = static_cast<int32_t>((v >> 5) & 0x3F);
    const int32_t twoSeconds = static_cast<int32_t>(v & 0x1F);
    return hours * 360000 + minutes * 6000 + twoSeconds * 200;
}

CKRProtocolKR2::CKRProtocolKR2(IKR2ByteSource* source)
    : m_source(source), m_buffer(std::make_unique<uint8_t[]>(kBufferSize + 1)) {
    m_newData = true;
    // Bytes written before the parser existed are dropped.
    if (m_source) m_source->DropWaiting();
    m_buffer[0] = 0;
}

CKRProtocolKR2::~CKRProtocolKR2() {
    CDocAutoLock lock;
    m_writer.reset();
}

bool CKRProtocolKR2::AttachDocument(CCorvaneDoc* document) {
    CDocAutoLock lock;
    m_writer.reset();
    m_document = document;
    // A document attached after the end code is written again.
    if (document != nullptr) m_streamEnded = false;
    m_writer = std::make_unique<CCorvaneAsciiDoc>(document);
    return true;
}

void CKRProtocolKR2::Reset() {
    CDocAutoLock docLock;
    std::lock_guard<std::mutex> lock(m_lock);
    m_active = false;
    m_started = false;
    m_changed = false;
    m_timeCodeSeen = false;
    m_linesOnPage = 0.0f;
    m_threshold = kStartThreshold;
    m_writer.reset();
}

// ---- the display tail ----

void CKRProtocolKR2::TailAppend(char c) noexcept {
    if (m_tailLength >= static_cast<int32_t>(kTailSize) - 2) {
        std::memmove(m_tail, m_tail + 1, static_cast<size_t>(m_tailLength - 1));
        --m_tailLength;
    }
    m_tail[m_tailLength++] = c;
    m_tail[m_tailLength] = 0;
    m_tailSkip = 0;
}

void CKRProtocolKR2::TailRemove() noexcept {
    // A time code is five bytes of the stream but one character of the tail.
    if (m_tailSkip > 0) {
        --m_tailSkip;
        return;
    }
    if (m_tailLength == 0) return;
    const char c = m_tail[--m_tailLength];
    m_tail[m_tailLength] = 0;
    if (c == '\r') m_tailSkip = 4;
}

// ---- a pass ----

void CKRProtocolKR2::FillBuffer() {
    // The unread rest moves to the front, so the buffer never stalls with room at its end.
    if (m_position > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_position, m_count - m_position);
        m_count -= m_position;
        m_position = 0;
    }
    const uint32_t room = kBufferSize - 1 - m_count;
    const uint32_t waiting = m_source ? m_source->GetWaiting() : 0;
    const uint32_t take = std::min(room, waiting);
    if (take > 0) m_count += m_source->Read(m_buffer.get() + m_count, take);
    m_buffer[m_count] = 0;
    m_forceComplete = m_count == kBufferSize - 1;
}

void CKRProtocolKR2::BeginFinalRead() {
    if (m_finalRead) return;
    m_finalRead = true;
    // After the end code nothing more belongs to the transcript: there is nothing to read.
    if (m_streamEnded) {
        m_finalPassDone = true;
        return;
    }
    if (m_source) m_source->BeginFinalRead();
}

std::string CKRProtocolKR2::FinalReadShortfall() const {
    // The end code ended the transcript: whatever the source still held came after it.
    if (m_streamEnded) return {};
    return m_source != nullptr ? m_source->FinalReadShortfall() : std::string();
}

int32_t CKRProtocolKR2::Parse() {
    CDocAutoLock lock;
    if (!m_started) {
        m_started = true;
        m_active = true;
        return 1;
    }
    // After the final read's last pass nothing more belongs to the transcript.
    if (m_finalPassDone) return 1;
    // Nothing more will come once the source has handed out all of its final read: this pass
    // is the last.
    m_lastPass = m_finalRead && !m_finalPassDone && (m_source == nullptr || m_source->FinalReadDone());
    return Pass(true);
}

void CKRProtocolKR2::EndFinalRead() {
    CDocAutoLock lock;
    if (m_finalPassDone) return;
    m_finalRead = true;
    // Before the first pass nothing was taken; the end code left nothing to write.
    if (!m_started || m_streamEnded) {
        m_finalPassDone = true;
        return;
    }
    m_lastPass = true;
    (void)Pass(false);
    m_finalPassDone = true;
}

int32_t CKRProtocolKR2::Pass(bool takeInput) {
    if (!m_document) {
        if (m_lastPass) m_finalPassDone = true;
        return 1;
    }
    if (!m_writer) m_writer = std::make_unique<CCorvaneAsciiDoc>(m_document);
    if (!m_writer->IsInitialized()) {
        if (!m_writer->Initialize()) return 1;
        // Stamps keep increasing across a re-attach.
        m_writer->SetLastStamp(m_writer->GetLastStenoTime());
        m_changed = true;
    }
    const uint32_t waiting = takeInput && m_source ? m_source->GetWaiting() : 0;
    if (waiting == 0 && !m_changed && !(m_lastPass && m_position < m_count)) {
        if (m_lastPass) m_finalPassDone = true;
        return 1;
    }
    if (waiting > 0) {
        m_newData = true;
        FillBuffer();
    }

    EStep step = EStep::kGo;
    const uint32_t from = m_position;
    while (m_position < m_count && step == EStep::kGo) step = Interpret();
    const uint32_t taken = m_position - from;
    if (m_lastPass) m_finalPassDone = true;
    if (step == EStep::kFailed) return 0;

    if (m_changed) WriteChanges(taken);
    if (m_position >= m_count) {
        m_position = 0;
        m_count = 0;
        m_buffer[0] = 0;
    }
    if (step == EStep::kEnd) {
        Reset();
        AttachDocument(nullptr);
        // The transcript is complete: a final read under way has nothing more to wait for.
        m_streamEnded = true;
        if (m_finalRead) m_finalPassDone = true;
    }
    return 1;
}

void CKRProtocolKR2::WriteChanges(uint32_t taken) {
    CKRODFFile* file = m_document->GetXMLFile();
    if (file != nullptr && file->SaveModified()) {
        m_newData = true;
        m_unwrittenBytes = 0;
        m_writeFailure.clear();
        m_document->InvalidateLastPage();
        m_changed = false;
        return;
    }
    // The file keeps its text and the tree its edits: the next pass tries again, with new
    // input or without, and a save that succeeds writes all of them. Until then the words of
    // what the passes took are in the tree only, and are counted.
    if (taken > 0) m_newData = true;
    m_unwrittenBytes += taken;
    // Why, as precisely as the file says it: a save it refused says so in its parser's last
    // error ("Nothing saved: ..."); a file that took an edit only part-way takes none since.
    m_writeFailure.clear();
    if (file == nullptr) {
        m_writeFailure = "the transcript has no file";
    } else if (const TInsertFile32* insert = file->GetInsertFile(); insert != nullptr && insert->IsFailed()) {
        m_writeFailure = "the transcript file takes no edits since one failed part-way";
    } else {
        const std::string said = nimbrel::platform::Utf16ToUtf8(file->GetParserErrorText());
        if (said.rfind("Nothing saved", 0) == 0) m_writeFailure = said;
    }
    if (m_writeFailure.empty()) m_writeFailure = "the transcript file did not take the edits";
}

CKRProtocolKR2::EStep CKRProtocolKR2::Interpret() {
    const uint8_t b = m_buffer[m_position];
    const uint32_t need = KR2CommandLength(b);
    if (need == 0) return Text();
    if (m_position + need > m_count) return EStep::kStop;  // the rest comes later
    switch (b) {
        case KR2_BACKSPACE: {
            const uint32_t before = m_position;
            const int32_t r = DoBackspace();
            if (m_position != before) m_changed = true;
            if (r == -2) return EStep::kStop;
            if (r < 0) ReportError("KR2", 2, r, "Failed to backspace", __FILE__, __LINE__);
            if (m_writer && !m_writer->GetCurrentParagraph()) {
                const std::u16string style = m_writer->GetParagraphStyleName();
                if (!m_writer->NewParagraph(style.c_str(), false, false))
                    ReportError("KR2", 2, -1,
                                "Failed to add new paragraph to update ptr since current one was deleted!!", __FILE__,
                                __LINE__);
            }
            return EStep::kGo;
        }
        case KR2_NEW_PAGE: return PageCode();
        case KR2_TIME: return TimeCode();
        case KR2_LINE_FA:
        case KR2_LINE_FB: return LineCode();
        case KR2_END: m_position += 1; return EStep::kEnd;
        default:
            // Commands this system does not use.
            m_position += need;
            return EStep::kGo;
    }
}

bool CKRProtocolKR2::PutText(const uint8_t* bytes, uint32_t count) {
    if (count == 0) return true;
    if (!m_writer->EnsureTextElement()) return false;
    CXMLTextHolder* node = m_writer->GetCurrentTextElement();
    char16_t* out = node->AppendText(static_cast<int32_t>(count));
    if (!out) return false;
    for (uint32_t i = 0; i < count; ++i) out[i] = XmlSafe(nimbrel::platform::Cp1252ToUnit(bytes[i]));
    node->SetModified();
    m_changed = true;
    return true;
}

CKRProtocolKR2::EStep CKRProtocolKR2::Text() {
    const uint8_t* buf = m_buffer.get();
    uint32_t end = m_position;
    while (end < m_count && !IsCommand(buf[end])) ++end;
    // A trailing space waits, so that a run of spaces split between passes stays one run;
    // not in the last pass of the final read, after which nothing comes.
    if (end == m_count && buf[end - 1] == ' ' && !(m_forceComplete && m_position == 0) && !m_lastPass)
        return EStep::kStop;
    if (!m_writer->GetCurrentParagraph() && !m_writer->NewParagraph(nullptr, false, false)) return EStep::kFailed;

    uint32_t i = m_position;
    uint32_t from = i;
    while (i < end) {
        TailAppend(static_cast<char>(buf[i]));
        if (buf[i] == ' ' && i + 1 < end && buf[i + 1] == ' ') {
            // One space stays text; the rest of the run becomes text:s.
            if (!PutText(buf + from, i + 1 - from)) return EStep::kFailed;
            TailAppend(' ');
            uint32_t j = i + 1;
            while (j < end && buf[j] == ' ') ++j;
            auto* spaces =
                dynamic_cast<COOTextS*>(AppendChild(m_writer->GetCurrentParagraph(), u"text:s", ParagraphVocabulary()));
            if (!spaces || !spaces->SetTextCValue(static_cast<int32_t>(j - (i + 1)))) return EStep::kFailed;
            m_writer->ClearCurrentTextElement();
            m_changed = true;
            i = j;
            from = j;
            continue;
        }
        ++i;
    }
    if (!PutText(buf + from, end - from)) return EStep::kFailed;
    m_position = end;
    return EStep::kGo;
}

CKRProtocolKR2::EStep CKRProtocolKR2::LineCode() {
    if (!m_writer->GetCurrentParagraph() && !m_writer->NewParagraph(nullptr, false, false)) return EStep::kFailed;
    if (!m_timeCodeSeen) {
        const nimbrel::platform::LocalDateTime now = nimbrel::platform::Clock().LocalTime();
        (void)m_writer->AddStenoStamp((now.hour * 3600 + now.minute * 60 + now.second) * 100, true);
    }
    (void)AppendChild(m_writer->GetCurrentParagraph(), u"text:line-break", ParagraphVocabulary());
    m_writer->ClearCurrentTextElement();
    m_linesOnPage += 1.0f;
    m_position += 1;
    TailAppend('\n');
    m_changed = true;
    return EStep::kGo;
}

CKRProtocolKR2::EStep CKRProtocolKR2::TimeCode() {
    if (!m_writer->GetCurrentParagraph() && !m_writer->NewParagraph(nullptr, false, false)) return EStep::kFailed;
    (void)m_writer->AddStenoStamp(TimeCodeToCentiseconds(m_buffer.get() + m_position + 1), true);
    m_position += 5;
    m_timeCodeSeen = true;
    TailAppend('\r');
    m_changed = true;
    return EStep::kGo;
}

CKRProtocolKR2::EStep CKRProtocolKR2::PageCode() {
    m_position += 5;
    if (!m_writer->ReplaceTrailingLineBreak()) {
        ReportError("NewPage", 2, 0, "Failed to start a new page 1", __FILE__, __LINE__);
        return EStep::kFailed;
    }
    const std::u16string style = m_writer->GetNewPageStyleName();
    if (!m_writer->NewParagraph(style.c_str(), false, true)) {
        ReportError("NewPage", 2, 0, "Failed to start a new page 2", __FILE__, __LINE__);
        return EStep::kFailed;
    }
    m_changed = true;
    if (m_linesOnPage > m_threshold) {
        (void)m_writer->SetLinesPerPage(m_linesOnPage);
        m_threshold = m_linesOnPage;
    }
    m_linesOnPage = 0.0f;
    TailAppend('\n');
    return EStep::kGo;
}

// ---- backspace ----

int32_t CKRProtocolKR2::DoBackspace() {
    if (m_position >= m_count || m_buffer[m_position] != KR2_BACKSPACE) {
        ReportError("KR2", 2, -1, "Backspace called when not on a backspace!!", __FILE__, __LINE__);
        return -1;
    }
    uint32_t run = 0;
    while (m_position + run < m_count && m_buffer[m_position + run] == KR2_BACKSPACE) ++run;
    const bool reachesEnd = m_position + run >= m_count && !m_forceComplete;
    CXMLElementBase* text = m_writer ? m_writer->GetOfficeText() : nullptr;
    if (!text) {
        ReportError("KR2", 2, -3, "Failed to goto location in xml file while trying to backspace!!", __FILE__,
                    __LINE__);
        // The run is consumed, or the pass would meet it again without end.
        m_position += run;
        return -3;
    }

    int64_t n = run;
    uint32_t consumed = 0;
    const auto take = [&](int64_t k) {
        consumed += static_cast<uint32_t>(k);
        n -= k;
    };
    int32_t result = 0;
    while (n > 0) {
        const int32_t count = text->GetChildCount();
        if (count == 0) {
            take(n);  // the start of the text: nothing more to delete
            break;
        }
        const uint32_t index = static_cast<uint32_t>(count - 1);
        CXMLElementBase* child = text->GetChild(index);
        if (!IsParagraph(child)) {
            (void)DeleteAtLocation(text, index);  // a page hint, or anything else
            take(1);
            continue;
        }
        auto* p = static_cast<COOTextP*>(child);
        if (!m_writer->GetCurrentParagraph()) (void)m_writer->SetCurrentParagraph(p);
        (void)p->OpenParagraph();  // held while its content is edited
        while (n > 0 && p->GetChildCount() > 0) {
            const uint32_t ci = static_cast<uint32_t>(p->GetChildCount() - 1);
            CXMLElementBase* c = p->GetChild(ci);
            if (IsTextNode(c)) {
                const int32_t length = c->GetTextLength();
                if (length > n) {
                    (void)static_cast<CXMLTextHolder*>(c)->TruncateText(static_cast<int32_t>(length - n));
                    take(n);
                } else {
                    if (c == m_writer->GetCurrentTextElement()) m_writer->ClearCurrentTextElement();
                    (void)DeleteAtLocation(p, ci);
                    take(length);
                }
            } else if (IsSteno(c)) {
                if (n < 5 && reachesEnd) {
                    result = -2;  // more backspaces may be on their way
                    break;
                }
                (void)DeleteAtLocation(p, ci);
                take(std::min<int64_t>(n, 5));
            } else if (IsSpaces(c)) {
                const int64_t spaces = static_cast<COOTextS*>(c)->GetTextC();
                const int64_t k = std::min(spaces, n);
                if (spaces > k && k > 0) {
                    (void)static_cast<COOTextS*>(c)->SetTextCValue(static_cast<int32_t>(spaces - k));
                    take(k);
                } else {
                    (void)DeleteAtLocation(p, ci);
                    take(std::max<int64_t>(k, 1));
                }
            } else {
                (void)DeleteAtLocation(p, ci);  // a line break, or anything else
                take(1);
            }
        }
        if (result == -2 || n <= 0) {
            (void)p->ReleaseParagraph();
            break;
        }
        // The paragraph is empty: its break goes.
        if (p == m_writer->GetFirstParagraph()) {
            m_writer->ClearFirstParagraph();
            take(n);  // the start of the text
        }
        const char16_t* styleText = nullptr;
        const std::u16string style = p->GetAttribute(u"text:style-name", &styleText) && styleText ? styleText : u"";
        if (p == m_writer->GetCurrentParagraph()) {
            m_writer->SetCurrentParagraph(nullptr);
            m_writer->ClearCurrentTextElement();
        }
        (void)p->ReleaseParagraph();
        (void)DeleteAtLocation(text, index);
        // A paragraph of the new-page style came with its page hint, which carries the cost.
        if (m_writer->GetFirstParagraph() && n > 0 && !EqualsIgnoringCase(style, m_writer->GetNewPageStyleName()))
            take(1);
    }
    m_position += consumed;
    for (uint32_t i = 0; i < consumed; ++i) TailRemove();
    return result;
}
