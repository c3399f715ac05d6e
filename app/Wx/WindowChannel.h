// The window view runs in a process of its own (see WindowGateway.h): this is what the gateway
// and the window process say to each other over their socket pair, in frames.
//
// A frame: its length (4 bytes, little-endian, counting the type and the payload), its type
// (1 byte), then its payload: numbers as 4 bytes little-endian, texts as their length and
// their UTF-8 bytes. A frame longer than kMaxFrame, or one whose payload does not read as its
// type says, ends the channel (the other side is not ours, or is broken). Buffers that held a
// frame are wiped once it is taken: the session dialog's password travels in one.
//
// Toolkit-free, so that both sides and the tests use it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace nimbrel::app::wxview {

enum class EWindowMsg : uint8_t {
    // Gateway to window.
    SetText = 1,  // control, text
    SetIcon = 2,  // control, icon id
    Show = 3,  // control, 0/1
    ComList = 4,  // count, texts
    Ask = 5,  // ask id, EAsk, then: Session: code, password; Message: caption, text, buttons
    CancelAsk = 6,  // ask id
    Notice = 7,  // text
    End = 8,  // result
    ClosePending = 9,  // 0/1: Escape in the notices window is the main window's second close
    Open = 10,  // the dialog has started: the main window shows
    Ping = 11,  // a number: the window answers it with Pong as soon as its loop turns
    // Window to gateway.
    Ready = 32,  // the display is open and the window made
    NoDisplay = 33,  // why the display cannot be opened
    Act = 34,  // EAct, argument
    Answer = 35,  // ask id, answer, then for a session: code, password
    Line = 36,  // a line for the gateway's standard output (the script's marks)
    Pong = 37,  // the number of the Ping it answers
    DisplayOpen = 38,  // the display answered: the toolkit's start follows (Ready or NoDisplay)
};

enum class EAsk : int32_t {
    Session = 1,
    Confirm = 2,
    About = 3,
    Message = 4,
};

// The user's acts in the window.
enum class EAct : int32_t {
    Cancel = 1,  // Escape, the close box
    Ok = 2,  // Enter
    About = 3,  // F1, the context menu's About
    ComPick = 4,  // a pick in the COM list: its index
    Connect = 5,  // the Connect/Disconnect button
    ComInput = 6,  // "Input from COM Port": 0/1
};

inline constexpr size_t kMaxFrame = 16 * 1024 * 1024;

// Zeroes a buffer's bytes (also beyond its size, up to its capacity), then empties it.
void WipeBytes(std::string& bytes) noexcept;

// Builds one frame.
class CFrameWriter {
public:
    explicit CFrameWriter(EWindowMsg type);
    ~CFrameWriter();
    CFrameWriter(const CFrameWriter&) = delete;
    CFrameWriter& operator=(const CFrameWriter&) = delete;
    CFrameWriter& Int(int32_t value);
    CFrameWriter& Text(std::string_view text);
    CFrameWriter& Text(std::u16string_view text);
    // The frame's bytes (the writer is empty after).
    std::string Take();

private:
    std::string m_bytes;
};

// Reads one frame's payload.
class CFrameReader {
public:
    CFrameReader(EWindowMsg type, std::string_view payload) : m_type(type), m_payload(payload) {}
    [[nodiscard]] EWindowMsg Type() const { return m_type; }
    // False (and `*ok` set false) when the payload has no more.
    int32_t Int();
    std::string Text();
    std::u16string Text16();
    [[nodiscard]] bool Ok() const { return m_ok; }

private:
    EWindowMsg m_type;
    std::string_view m_payload;
    size_t m_at = 0;
    bool m_ok = true;
};

// Collects the bytes read from the socket and hands out whole frames.
class CFrameInbox {
public:
    ~CFrameInbox() { WipeBytes(m_bytes); }
    // Grows without leaving a copy behind: a buffer given up is wiped first.
    void Add(const char* data, size_t size);
    // The next whole frame: its type and payload, copied into `payload` (the inbox's copy is
    // wiped). False when none is whole yet; `*broken` set when the bytes are no frame.
    bool Next(EWindowMsg* type, std::string* payload, bool* broken);

private:
    std::string m_bytes;
    size_t m_at = 0;
};

}  // namespace nimbrel::app::wxview
