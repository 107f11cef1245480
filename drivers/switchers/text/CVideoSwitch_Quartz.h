// The Quartz matrix: 64 inputs on 64 outputs, 38400 baud. The router answers a take only when
// it changed the route (".U" naming it) and refuses a command it does not take (".E"); a take
// it leaves unanswered is checked by asking the route on each level (".I", answered ".A").
// A fixed program output ("PGM") may replace the channel, and a bypass output ("ByPass")
// follows every take once the base has its entry. The port stays open once opened. QuartzX
// runs each command on every bus of its "BUS" list.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "drivers/switchers/CAnsweringSwitchIO.h"
#include "drivers/switchers/CSwitchPerBus.h"
#include "drivers/switchers/CVideoSwitchSerialA.h"
#include "drivers/switchers/text/TextSwitchFrames.h"

#include <optional>
#include <string>
#include <vector>

class KSOVRA20_API CSerialIO_Quartz : public CAnsweringSwitchIO<swframe::CQuartzDecoder> {
public:
    CSerialIO_Quartz();

    // Routes the input to the output (both 1-based, as sent) on the levels: 1 when the router
    // answers that it made the route, or, leaving the take unanswered, shows the route
    // standing on every level; up to three tries, 50 ms apart. A refusal fails at once.
    int SendTake(const std::string &levels, int output, int input);

protected:
    // An update naming the take's route (on levels of the take) accepts the take, an answer
    // of the level and output asked accepts the question; ".E" refuses either. Any other
    // line (another route's update, an answer of another output) answers nothing.
    std::optional<ReplyCheck> Read(const std::vector<Event> &replies) override;

private:
    // What the request on the line asks, for Read, with the numbers as they went out: a take
    // of the input on the levels, or a question of the input on one level.
    struct Asked {
        bool question = false;
        std::string levels;
        int output = -1;
        int input = -1;
    };

    // Whether the router shows the input on the output on every level, asked level by level.
    bool Stands(const std::string &levels, int output, int input);

    Asked m_asked;        // under the receive lock
    int m_nAnswered = -1; // the input the last answer to a question showed; under the receive lock
};

class KSOVRA20_API CVideoSwitch_Quartz : public CVideoSwitchSerial<CSerialIO_Quartz> {
    DECLARE_KEST_CLASS(CVideoSwitch_Quartz)

    CVideoSwitch_Quartz();

    // Leaves the port open: 1.
    int DevClose() override;
    // To the program output, the bypass following (a take too).
    int DevDirectTake(int channel, int entry) override;

    int GetProgramOutput() const { return m_nProgramOutput; }
    int GetBypassOutput() const { return m_nBypassOutput; }
    const std::string &GetLevels() const { return m_strLevels; }

protected:
    // "PGM", "ByPass" and "Level".
    int32_t ReadKeys(CResAccess &setting) override;
    int TakeOutput(int channel) const override { return Output(channel); }
    int SendRoute(CSerialIO_Quartz &port, int output, int input) override;
    // The same route to the bypass output, when it is set and is not the program output.
    void AfterTake(int output, int input) override;

private:
    // "PGM" when set, else the channel.
    int Output(int channel) const { return m_nProgramOutput >= 0 ? m_nProgramOutput : channel; }

    int m_nProgramOutput = -1; // set at initialisation
    int m_nBypassOutput = -1;
    std::string m_strLevels = "VABCDEFG";
};

class KSOVRA20_API CVideoSwitch_QuartzX : public CSwitchPerBus<CVideoSwitch_Quartz> {
    DECLARE_KEST_CLASS(CVideoSwitch_QuartzX)

    CVideoSwitch_QuartzX();
};
