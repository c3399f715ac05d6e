// The realtime-protocol parser: turns the CAT software's KR2 byte stream into transcript
// text, written through the ASCII writer (CCorvaneAsciiDoc) into the transcript document.
//
// CKRProtocolBase is the general part (document binding, activation, a lock of its own,
// the error hook); CKRProtocolKR2 is the KR2 dialect. The sync pump calls Parse on every
// tick; each pass takes what waits in the byte source and interprets it.
//
// The stream (text bytes are Windows-1252):
//   0x08        backspace; a run of them is taken together
//   0x0B        + 4 parameter bytes, skipped
//   0x0C        new page, + 4 parameter bytes (not read)
//   0x0E        + 13 parameter bytes, skipped
//   0x0F        + 8 parameter bytes, skipped
//   0x1A        end of the stream
//   0xF9        time code: 4 hexadecimal characters, two pairs, low byte first, holding a
//               packed time of day (hours 5 bits, minutes 6, two-second units 5)
//   0xFA, 0xFB  end of line
//   0xFC        skipped
//   any other   text, a run up to the next command byte
// A command whose bytes are not all there yet waits for the next pass. A text run that
// ends the buffered bytes with a space waits too, so that a run of spaces arriving in two
// pieces still becomes one text:s.
//
// What a pass writes:
//   text            characters in the current text node; a run of k >= 2 spaces is one
//                   space of text followed by text:s with text:c = k - 1. Control
//                   characters other than tab, which XML cannot carry, become U+FFFD one
//                   for one (so backspace counts still hold)
//   end of line     a steno stamp of the local time (until a time code was seen), then
//                   text:line-break
//   time code       a steno stamp (centiseconds)
//   new page        the last line break becomes a space; then a page hint and a new
//                   paragraph of the new-page style (an empty current paragraph is only
//                   restyled); a page longer than any before sets the lines per page
//   backspace       deletes backwards from the end of the text what the stream cost: a
//                   character one, a run of spaces its count, a stamp five, a line break,
//                   a page hint and an ordinary paragraph break one each
// After a pass that changed the tree, the file writes its changed elements in place and
// the document's last page is laid out again. A file that does not take them keeps its text
// (and the tree its edits): every later pass tries again, with new input or without, and
// the bytes the passes took meanwhile are counted (UnwrittenBytes) until a write succeeds.
//
// States: inactive -> (first Parse: consumes nothing) active -> passes interpret input ->
// (0x1A) reset and detached: passes find no document, and input stays in the source.
// Nothing after the end code belongs to the transcript: a final read begun after it is done
// at once, one under way when it comes is done with it, and neither says a shortfall
// (whatever the source still holds came after the end). Attaching a document again
// resumes the passes.
//
// The final read (BeginFinalRead, at the Disconnect's OK): the source hands out only what
// was written before it, and once it has handed out all of that, one last pass takes what
// waits as complete (a text run ending in a space is written: nothing can follow it any
// more); FinalReadDone then holds. A command whose bytes never all came stays unwritten.
// A final read that ends before the source is done (given up by its bounds, or cut by the
// program's end, EndFinalRead) has the same last pass over what the parser took, and takes
// nothing more: what the parser holds back is never lost at an end.
//
// Sound behaviour where a plain reading would stall: a backspace run that cannot be
// applied is consumed; the input buffer is compacted on every pass and takes what fits,
// and when it is full with one item that still waits (a long run ending in a space), that
// item is taken as complete.
//
// User-interface thread only; a pass holds the document lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "XMLlib/Runtime/RuntimeClass.h"
#include "app/Transcript/KR2Framing.h"

class CCorvaneDoc;
class CCorvaneAsciiDoc;
class IKR2ByteSource;

class CKRProtocolBase : public CRuntimeObject {
    RUNTIME_CLASS_DECLARE(CKRProtocolBase)
public:
    CKRProtocolBase() = default;
    ~CKRProtocolBase() override = default;

    CCorvaneDoc* GetDocument() const noexcept { return m_document; }
    // The flag that tells the sync pump a snapshot may be due; the pump clears it.
    bool IsNewData() const noexcept { return m_newData; }
    void SetNewData(bool on) noexcept { m_newData = on; }
    bool IsActive() const noexcept { return m_active; }
    bool IsStarted() const noexcept { return m_started; }

    // Every failure goes through here: (source, level, code, text, source file, line) ->
    // code. The gateway records nothing; tests override it.
    virtual int32_t ReportError(const char* source, int32_t level, int32_t code, const char* text, const char* file,
                                int32_t line);

protected:
    bool m_newData = false;
    CCorvaneDoc* m_document = nullptr;
    bool m_active = false;
    bool m_started = false;
    std::mutex m_lock;  // the parser's own; held by Reset
};

class CKRProtocolKR2 : public CKRProtocolBase {
    RUNTIME_CLASS_DECLARE(CKRProtocolKR2)
public:
    static constexpr uint32_t kBufferSize = 65536;  // holds at most kBufferSize - 1 bytes
    static constexpr uint32_t kTailSize = 1024;  // the display tail holds at most 1,022
    static constexpr float kStartThreshold = 1024.0f;

    // Reads from `source` (not owned; may be null: nothing ever waits). Sets the new-data
    // flag, then has the source drop what it already holds (bytes written before the
    // parser existed; IKR2ByteSource::DropWaiting).
    explicit CKRProtocolKR2(IKR2ByteSource* source = nullptr);
    ~CKRProtocolKR2() override;

    // A new writer bound to `document` (null allowed) replaces the old one; true.
    bool AttachDocument(CCorvaneDoc* document);
    // One pass (see the top): 1, or 0 when a page code fails.
    int32_t Parse();
    // The end of the transcript: passes read what was written before this call, then end
    // with the last pass (see the top).
    void BeginFinalRead();
    // The final read ends now, before the source said it handed out everything (its bounds
    // gave it up, or the program ends at once): one last pass over what the parser holds,
    // taking nothing more from the source, writes it as the final read's last pass does (a
    // text run ending in a space included). A command whose bytes never all came stays
    // unwritten (GetBufferedCount). Nothing more is read after it.
    void EndFinalRead();
    // The last pass of the final read has run.
    bool FinalReadDone() const noexcept { return m_finalPassDone; }
    // Once the final read is done: why it did not get everything written before
    // BeginFinalRead (the source's words), or empty.
    [[nodiscard]] std::string FinalReadShortfall() const;
    // The stream bytes interpreted since the last pass whose write into the file succeeded:
    // their words are in the tree but not in the transcript file (0 once a write took them).
    [[nodiscard]] uint64_t UnwrittenBytes() const noexcept { return m_unwrittenBytes; }
    // Why the last write did not succeed, in words for the log; empty after one that did.
    [[nodiscard]] const std::string& WriteFailure() const noexcept { return m_writeFailure; }
    // Clears active, started, changed and time code seen; lines 0, threshold 1024; drops
    // the writer. The buffered input stays.
    void Reset();
    // Deletes backwards for the backspace run at the current position (see the top):
    // 0 done, -1 not on a backspace, -2 waits for more input (a stamp needs five), -3 the
    // end of the text cannot be found (the run is consumed).
    int32_t DoBackspace();

    // ---- read by others ----
    // The received text as the dialog shows it (NUL-terminated; at most 1,022 bytes).
    const char* GetDisplayTail() const noexcept { return m_tail; }
    int32_t GetDisplayTailLength() const noexcept { return m_tailLength; }
    CCorvaneAsciiDoc* GetWriter() const noexcept { return m_writer.get(); }
    uint32_t GetBufferedCount() const noexcept { return m_count - m_position; }
    float GetLinesOnPage() const noexcept { return m_linesOnPage; }
    float GetThreshold() const noexcept { return m_threshold; }

    // The packed time of day of a time code's four characters, in centiseconds.
    static int32_t TimeCodeToCentiseconds(const uint8_t* fourChars) noexcept;

private:
    enum class EStep {
        kGo,
        kStop,
        kFailed,
        kEnd
    };
    // A pass once started: takes what the source holds when `takeInput`, interprets what the
    // buffer holds (all of it as complete in the last pass).
    int32_t Pass(bool takeInput);
    EStep Interpret();
    EStep Text();
    bool PutText(const uint8_t* bytes, uint32_t count);
    EStep LineCode();
    EStep TimeCode();
    EStep PageCode();
    // Writes the tree's edits into the file after a pass that changed it (`taken`: the
    // stream bytes the pass interpreted); see the top.
    void WriteChanges(uint32_t taken);
    void TailAppend(char c) noexcept;
    void TailRemove() noexcept;
    void FillBuffer();

    IKR2ByteSource* m_source = nullptr;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_position = 0;
    uint32_t m_count = 0;
    // The buffer is full and its first item still waits: take what is there as complete.
    bool m_forceComplete = false;
    // The final read: asked for, in its last pass (everything waits as complete), done.
    bool m_finalRead = false;
    bool m_lastPass = false;
    bool m_finalPassDone = false;
    // The end code was interpreted and no document attached since.
    bool m_streamEnded = false;
    char m_tail[kTailSize] = {};
    int32_t m_tailLength = 0;
    int32_t m_tailSkip = 0;
    bool m_changed = false;
    uint64_t m_unwrittenBytes = 0;
    std::string m_writeFailure;
    bool m_timeCodeSeen = false;
    float m_linesOnPage = 0.0f;
    float m_threshold = kStartThreshold;
    std::unique_ptr<CCorvaneAsciiDoc> m_writer;
};

// Enters the parser classes in the class registry; calling it again does no harm.
bool RegisterProtocolClasses();
