/*
 * Sets up record task tests against simulated devices on pseudo serial lines: three Betacam VTRs,
 * a cart VTR fed by a Thomson robot, a VDCP recorder and a VDCP source. The constructor writes
 * their settings and primes the simulators: the encoder goes idle after a stop, tape TAPE0001 sits
 * on shelf A01, and the cart deck starts empty and follows bay 1 of the robot. It then makes each
 * device while the manual clock runs. Submit puts one record task for REC1 on a list, Ended
 * advances the clock until that task's thread is gone, and Reopen closes and reopens the recorder
 * and clears the logged commands.
 */
#include "tests/cliptasks/RecTaskSimKit.h"

namespace cliptest {

namespace {

constexpr int kVtrPort = 51;         // COM
constexpr int kVtr2Port = 54;        // COM
constexpr int kVtr3Port = 55;        // COM
constexpr int kRecPort = 52;         // board port
constexpr int kSrcPort = 53;         // board port
constexpr int kCartPort = 56;        // COM
constexpr int kRobotPort = 57;       // board port
constexpr uint32_t kReopenMs = 5100; // a closed encoder port opens again after 5 s

// A Betacam VTR on the COM port; its PlayBeforeTime when given, else the driver's default.
std::string Vtr(const char *id, int port, const char *playBefore = nullptr)
{
    const std::string section =
        devtest::Section(id, {{"class", "CVideoSrc_BetaCamX"}, {"Com", std::to_string(port)}});
    // Without a PlayBeforeTime the section is returned as built. With one, a further key line
    // ending in CRLF is appended; VTR2, for example, gets PlayBeforeTime=2000.
    return playBefore ? section + "PlayBeforeTime=" + playBefore + "\r\n" : section;
}

} // namespace

RecTaskSimTest::RecTaskSimTest()
    : m_previousDebug(glSetDebugFlag(1)), vtrLine(plat::SerialPortKind::COM, kVtrPort),
      vtr2Line(plat::SerialPortKind::COM, kVtr2Port),
      vtr3Line(plat::SerialPortKind::COM, kVtr3Port),
      cartLine(plat::SerialPortKind::COM, kCartPort),
      robotLine(plat::SerialPortKind::SIO, kRobotPort),
      recLine(plat::SerialPortKind::SIO, kRecPort), srcLine(plat::SerialPortKind::SIO, kSrcPort),
      m_settings(devtest::Section("DevMgr",
                                  {{"VideoSrc", "{\"VTR1\",\"VTR2\",\"VTR3\",\"CART1\",\"SRC1\"}"},
                                   {"VideoRec", "{\"REC1\"}"},
                                   {"VideoAux", "{\"ROBOT\"}"}}) +
                 Vtr("VTR1", kVtrPort) + Vtr("VTR2", kVtr2Port, "2000") +
                 Vtr("VTR3", kVtr3Port, "3000") +
                 devtest::Section("CART1", {{"class", "CVideoSrc_BetacamCart"},
                                            {"Com", std::to_string(kCartPort)},
                                            {"Cart", "ROBOT"},
                                            {"Addr", "1"}}) +
                 devtest::Section("ROBOT", {{"class", "CVideoAux_ThomsonAir"},
                                            {"com", std::to_string(kRobotPort)}}) +
                 devtest::Section("REC1", {{"class", "CVideoRec_VDCP"},
                                           {"Com", std::to_string(kRecPort)},
                                           {"Encoder", "3"},
                                           {"ComTimeout", "20000"},
                                           {"Duplex", "0"}}) +
                 devtest::Section("SRC1", {{"class", "CVideoSrcX_VDCP"},
                                           {"Com", std::to_string(kSrcPort)},
                                           {"Decoder", "1"},
                                           {"ComTimeout", "300"}}))
{
    recLine.Sim().SetStopIdleAfter(0); // the encoder is idle again after a stop
    robot().SetPresence(0x01);
    robot().SetShelf("A01", "TAPE0001");
    cartLine.Sim().SetTape(false);
    // Keeps the cart deck's tape sense in step with the robot. A label placed in bay 1 shows a
    // tape, an empty label shows none, and other bays change nothing.
    robot().OnBayChange([this](int bay, const std::string &label) {
        if (bay == 1) cartLine.Sim().SetTape(!label.empty());
    });
    m_devMgr.Initlization("/etc/tvx/DevMgr");
    // Made here, one after the other, with the clock moving for their exchanges; the robot
    // first, as the cart VTR's open needs it.
    for (const char *id : {"VTR1", "VTR2", "VTR3", "ROBOT", "CART1", "REC1", "SRC1"})
        EXPECT_NE(devtest::RunAdvancing([&] { return m_devMgr.GetVideoDev(id, 1, nullptr); }),
                  nullptr)
            << id;
}

RecTaskSimTest::~RecTaskSimTest()
{
    // The callback captures this. Clearing it before the members go means a later bay change
    // cannot call into a fixture being destroyed.
    robot().OnBayChange({});
    glSetDebugFlag(m_previousDebug);
}

void RecTaskSimTest::Reopen()
{
    CVideoRecA &rec = Rec();
    rec.DevClose();
    // Moves the clock past the 5 s after which a closed encoder port may open again, before the
    // open is tried.
    devtest::StepClock(kReopenMs);
    EXPECT_EQ(devtest::RunAdvancing([&] { return rec.DevOpen(); }), 1);
    EXPECT_EQ(std::string(rec.GetDevName()), "DEV_VSRC3");
    // Clears the command logs of every VTR, the encoder and the source, so the checks that follow
    // see only commands sent after the reopen.
    for (const char *id : {"VTR1", "VTR2", "VTR3", "CART1"}) vtr(id).ClearCommands();
    enc().ClearCommands();
    srcLine.Sim().ClearCommands();
}

int RecTaskSimTest::Submit(CVideoRecTaskList &list, const std::string &id, int32_t type,
                           const std::string &clip, Receiver &receiver, const RecFrom &from)
{
    CVideoRecTask task;
    task.m_strTaskID = id.c_str();
    task.m_strSrcDev = from.source;
    task.m_strRecDev = "REC1";
    task.m_nTaskType = type;
    task.m_strTapeID = from.tape;
    task.m_strTapeType = from.tapeType;
    task.m_strClipID = clip.c_str();
    task.m_nLength = from.length;
    task.m_tsom = kInPoint;
    // Only a timed task gets a start time, which is now on the manual clock plus from.startIn.
    // Every other type starts at 0.
    task.m_nStart = type == RECTASK_TIME ? devtest::ManualTime::Now() + from.startIn : 0;
    receiver.calls.answer[RECTASK_WAITING] = 1; // the operator starts a TRIGGER job
    task.SetCallBack(&receiver, &Receiver::OnStatus);
    return list.Submit(task);
}

bool RecTaskSimTest::Ended(CVideoRecTaskList &list, const char *id)
{
    // Advances the clock in 100 ms steps, up to 300000 ms in all. A task still on the list whose
    // thread is no longer valid counts as ended; a task not found at all does not.
    return devtest::AdvanceUntil(
        [&] {
            CVideoRecTask task;
            return list.GetTaskAt(id, task) && !task.m_hThread.Valid();
        },
        100, 300000);
}

kestsim::VtrSim &RecTaskSimTest::vtr(const char *id)
{
    const std::string name = id;
    // Any id other than CART1, VTR2 or VTR3 falls through to the VTR1 line.
    if (name == "CART1") return cartLine.Sim();
    return name == "VTR2" ? vtr2Line.Sim() : name == "VTR3" ? vtr3Line.Sim() : vtrLine.Sim();
}

} // namespace cliptest
