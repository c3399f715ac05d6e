// The main dialog's surroundings played by the test: timers the test fires by hand and a view
// that records what it is told and answers its dialogs as the test says. Shared by the
// dialog's model tests and the tests that run it with the gateway's own cloud session.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VLLib/Source/OwnerFile/TimerHost.h"
#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Dialogs/DialogModels.h"
#include "app/Dialogs/GatewayView.h"

namespace nimbrel::app {

class FakeTimers : public ITimerHost {
public:
    uint32_t StartTimer(ITimerTarget* target, uint32_t id, uint32_t elapseMs) override {
        EXPECT_EQ(elapseMs, id == CCorvaneToCloudDlg::TIMER_LOOK ? CComInput::kEndLookMs : 125u);
        if (id == refused) return 0;
        const uint32_t handle = ++m_next;
        m_timers[handle] = {target, id};
        return handle;
    }
    void StopTimer(uint32_t handle) override { m_timers.erase(handle); }
    bool Running(uint32_t id) const {
        for (const auto& [h, t] : m_timers)
            if (t.second == id) return true;
        return false;
    }
    // A caller id whose timer cannot be started (0: none).
    uint32_t refused = 0;
    // Fires the timer with caller id `id`; false when it is not running.
    bool Fire(uint32_t id) {
        for (const auto& [h, t] : m_timers) {
            if (t.second == id) {
                const uint32_t handle = h;
                ITimerTarget* target = t.first;
                return target->OnTimer(handle);
            }
        }
        return false;
    }

private:
    uint32_t m_next = 0;
    std::map<uint32_t, std::pair<ITimerTarget*, uint32_t>> m_timers;
};
// A second close after the first one's moment has passed (kSameCloseMs on the dialog's
// clock, and kSameCloseTicks status ticks), as a user's deliberate second close comes: it
// ends the program at once.
inline void CloseAgainLater(CCorvaneToCloudDlg& dialog, FakeTimers& timers, nimbrel::platform::ManualClock& clock,
                            ECloseBy by = ECloseBy::User) {
    clock.Advance(CCorvaneToCloudDlg::kSameCloseMs);
    for (int32_t i = 0; i < CCorvaneToCloudDlg::kSameCloseTicks; ++i)
        (void)timers.Fire(CCorvaneToCloudDlg::TIMER_STATUS);
    dialog.OnCancel(by);
}

class FakeView : public IGatewayView {
public:
    void SetText(int control, std::u16string_view text) override {
        texts[control] = std::u16string(text);
        if (control == IDC_STATUS_TEXT) statusHistory.emplace_back(text);
    }
    void SetIcon(int control, int iconId) override {
        EXPECT_EQ(control, IDC_STATUS_ICON);
        icon = iconId;
    }
    void ShowControl(int control, bool show) override { shown[control] = show; }
    void SetComList(const std::vector<std::u16string>& entries) override { comList = entries; }
    int RunSessionCodeDialog(SessionCodeDlg& dialog) override {
        ++sessionDialogs;
        startCode = dialog.SessionCodeBox();
        startPasswordLength = dialog.PasswordBoxLength();
        if (!typeSession) return dialog.OnCancel();
        return typeSession(dialog);
    }
    int RunConfirmDisconnect(CConfirmDisconnect& dialog) override {
        ++confirms;
        asking = true;
        if (duringModal) duringModal();
        asking = false;
        if (questionCancels > 0) return dialog.OnBnClickedCancel();
        return confirmAnswer == IDOK ? dialog.OnBnClickedOk() : dialog.OnBnClickedCancel();
    }
    void CancelQuestion() override {
        EXPECT_TRUE(asking);
        ++questionCancels;
    }
    void RunAboutBox(const CAboutDlg&) override { ++abouts; }
    int MessageBox(const SMessageBox& box) override {
        boxes.push_back(box);
        if (duringModal) duringModal();
        if (box.buttons == SMessageBox::EButtons::Ok) return IDOK;
        return yesNoAnswer;
    }
    void ShowNotice(std::u16string_view text) override { notices.emplace_back(text); }
    void EndDialog(int result) override { ended.push_back(result); }

    std::u16string Text(int control) { return texts[control]; }
    // The session dialog's next runs get `code` and `password` typed in, then OK.
    void TypeSession(const std::u16string& code, const std::u16string& password) {
        typeSession = [code, password](SessionCodeDlg& d) {
            d.SetSessionCodeBox(code);
            d.SetPasswordBox(password);
            return d.OnOK();
        };
    }

    std::map<int, std::u16string> texts;
    std::vector<std::u16string> statusHistory;
    std::map<int, bool> shown;
    int icon = 0;
    std::vector<std::u16string> comList;
    std::function<int(SessionCodeDlg&)> typeSession;
    int sessionDialogs = 0;
    std::u16string startCode;
    size_t startPasswordLength = 0;
    int confirmAnswer = IDOK;
    int confirms = 0;
    bool asking = false;
    int questionCancels = 0;
    int abouts = 0;
    int yesNoAnswer = IDYES;
    std::function<void()> duringModal;
    std::vector<SMessageBox> boxes;
    std::vector<std::u16string> notices;
    std::vector<int> ended;
};

}  // namespace nimbrel::app
