/*
 * Puts a tape robot in front of the Betacam source. A cue first has the robot load the clip's
 * cassette into this deck's bay: DevCueEx waits for the load, checks the bay and then cues the
 * deck, while DevCue only queues the load, and the robot's final report cues the deck later
 * through OnBackgroundLoad. Eject unloads the bay to a free load port, and clip size and
 * compatibility come from the robot's inventory. The last cue request is kept under m_CueLock for
 * those late reports. The shared load ticket stops a report from reaching a source that has gone.
 */
#include "drivers/sources/vtr/CVideoSrc_BetacamCart.h"

#include "KestLib20/CResAccess.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/model/CVideoDevMgr.h"

using namespace cartcell;

namespace {

constexpr const char *kDescription = "支持机械手的Betacam录象机视频源";

// Both sides go through Label before a case-blind GBK compare, so the bay label matches however
// the clip name was written.
bool SameLabel(const char *a, const char *b)
{
    return plat::GbkCompareNoCase(Label(a).GetString(), Label(b).GetString()) == 0;
}

// Hands the robot's reports of a load to the cue request's callback.
void ForwardProgress(void *user, const char *clip, int32_t state, int32_t step)
{
    // `user` is the tagCallBack that DevCueEx passed to LoadCommand; a report is dropped unless it
    // has both an object and a progress function.
    const auto *callback = static_cast<const CVideoSrcA::tagCallBack *>(user);
    if (callback->pObject && callback->pfnProgress)
        callback->pfnProgress(callback->pObject, clip, state, step);
}

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSrc_BetacamCart, CVideoSrc_BetaCamX, kDescription, kDescription)

CVideoSrc_BetacamCartDevice::CVideoSrc_BetacamCartDevice()
    : m_pTicket(std::make_shared<LoadTicket>(this))
{
    m_strDescription = kDescription;
}

CVideoSrc_BetacamCartDevice::~CVideoSrc_BetacamCartDevice()
{
    // Taking the ticket's lock waits for any OnBackgroundLoad running under it. Clearing `source`
    // then makes every later report return at once.
    std::lock_guard<std::mutex> lk(m_pTicket->lock);
    m_pTicket->source = nullptr;
}

int32_t CVideoSrc_BetacamCartDevice::OnInitInstance()
{
    // The Betacam settings are read first; a failure there fails the whole init.
    if (!CVideoSrc_BetaCamX::OnInitInstance()) return 0;
    CResAccess setting(GetSettingInfo());
    m_strCart = setting["Cart"].GetAsString(m_strCart);
    m_nAddr = setting["Addr"].GetAsInteger(m_nAddr);
    // An address outside 0 to kMaxAddr falls back to 0, so OwnBay always names a real bay.
    if (m_nAddr < 0 || m_nAddr > kMaxAddr) m_nAddr = 0;
    // The timeout never drops below kMinTimeOut; a setting of 2000 becomes 10000.
    m_nTimeOut = std::max(setting["TimeOut"].GetAsInteger(m_nTimeOut), kMinTimeOut);
    m_nWaitDuration = setting["WaitDuration"].GetAsInteger(m_nWaitDuration);
    m_nWorkMode = setting["WorkMode"].GetAsInteger(m_nWorkMode);
    return 1;
}

IVideoCartCtrl *CVideoSrc_BetacamCartDevice::FindRobot()
{
    // Without the device manager there is no robot, and DevOpen fails in robot mode.
    CVideoDevMgr *manager = CVideoDevMgr::m_pVideoDevMgr;
    if (!manager) return nullptr;
    CDeviceA *device = manager->GetVideoDev(m_strCart, 1);
    if (!device) return nullptr;
    // Starts null, so a query that does not fill it leaves FindRobot returning null.
    void *robot = nullptr;
    device->QueryInterface(&IID_IVideoCartCtrl, &robot);
    return static_cast<IVideoCartCtrl *>(robot);
}

tagCartCommand CVideoSrc_BetacamCartDevice::LoadCommand(const CString &clip, CartProgress progress,
                                                        void *user) const
{
    tagCartCommand command;
    command.nCommand = CART_LOAD;
    command.nTarget = OwnBay();
    command.nSource = 0;
    command.nTimeOut = m_nTimeOut;
    command.nFlag = 1;
    command.pfnProgress = progress;
    command.pUserData = user;
    // snprintf cuts the label to the size of szClipID and always ends it with a terminator.
    snprintf(command.szClipID, sizeof command.szClipID, "%s", clip.GetString());
    return command;
}

void CVideoSrc_BetacamCartDevice::Remember(const CString &clip, timecode_t som, timecode_t dur)
{
    std::lock_guard<std::mutex> lk(m_CueLock);
    m_strCueClip = clip;
    m_CueSom = som;
    m_CueDur = dur;
}

int CVideoSrc_BetacamCartDevice::DevOpen()
{
    if (UsesRobot() && !FindRobot()) return 0;
    return CVideoSrc_BetaCamX::DevOpen();
}

int CVideoSrc_BetacamCartDevice::DevCueEx(const char *clip, timecode_t som, timecode_t dur,
                                          tagCallBack *callback)
{
    if (!UsesRobot()) return CVideoSrc_BetaCamX::DevCueEx(clip, som, dur, callback);
    IVideoCartCtrl *robot = FindRobot();
    if (!robot) return 0;
    const CString label = Label(clip);
    const tagCartCommand command = LoadCommand(label, ForwardProgress, callback);
    // Remembered before the load runs, so a queued background load that ends for this same label
    // cues the deck with these som and dur.
    Remember(label, som, dur);
    // A synchronous load: the robot's progress reports reach the caller through ForwardProgress
    // while this call waits.
    const bool loaded = robot->RunCommand(command) != 0;
    // Whatever the robot did in the bay, the deck's cached status is older than it.
    m_pVTR->ForgetStatus();
    // Even a load the robot reports done must leave this bay occupied by the wanted label before
    // the deck is cued.
    tagCartCell bay;
    if (!loaded || !robot->GetCell(OwnBay(), bay) || !bay.bOccupied ||
        !SameLabel(bay.szLabel, label))
        return 0;
    return CVideoSrc_BetaCamX::DevCueEx(label, som, dur, callback);
}

void CVideoSrc_BetacamCartDevice::OnBackgroundLoad(void *user, const char *clip, int32_t state,
                                                   int32_t)
{
    // Progress reports are ignored; only a load's end, done or failed, matters.
    if (state != CART_DONE && state != CART_FAILED) return;
    auto *ticket = static_cast<LoadTicket *>(user);
    // The lock is held through the cue below, which is what the destructor waits on.
    std::lock_guard<std::mutex> held(ticket->lock);
    CVideoSrc_BetacamCartDevice *self = ticket->source;
    if (!self) return;
    self->m_pVTR->ForgetStatus();
    if (state != CART_DONE) return;
    CString cueClip;
    timecode_t som, dur;
    {
        std::lock_guard<std::mutex> lk(self->m_CueLock);
        cueClip = self->m_strCueClip;
        som = self->m_CueSom;
        dur = self->m_CueDur;
    }
    // A newer request for another clip is not replaced. The qualified call cues the deck directly
    // and does not queue another robot load.
    if (SameLabel(clip, cueClip)) self->CVideoSrc_BetaCamX::DevCue(cueClip, som, dur);
}

int CVideoSrc_BetacamCartDevice::DevCue(const char *clip, timecode_t som, timecode_t dur)
{
    if (!UsesRobot()) return CVideoSrc_BetaCamX::DevCue(clip, som, dur);
    IVideoCartCtrl *robot = FindRobot();
    if (!robot) return 0;
    const CString label = Label(clip);
    Remember(label, som, dur);
    tagCartCommand command = LoadCommand(label, OnBackgroundLoad, m_pTicket.get());
    // The command holds a share of the ticket, so the ticket outlives the source while the robot
    // still has the load.
    command.pUserHold = m_pTicket;
    // Returns as soon as the load is queued; the deck is cued later from OnBackgroundLoad.
    return robot->QueueCommand(command);
}

int CVideoSrc_BetacamCartDevice::DevEject()
{
    if (!UsesRobot()) return CVideoSrc_BetaCamX::DevEject();
    IVideoCartCtrl *robot = FindRobot();
    // The deck must eject first; if the robot is missing or the eject fails, no unload is queued.
    if (!robot || !CVideoSrc_BetaCamX::DevEject()) return 0;
    tagCartCommand command;
    command.nCommand = CART_UNLOAD;
    command.nSource = OwnBay();
    command.nTarget = Make(kLoadPort, kAnyFree);
    command.nTimeOut = m_nTimeOut;
    command.nFlag = 1;
    // The unload's outcome is not awaited, and the eject counts as done.
    robot->QueueCommand(command);
    return 1;
}

int CVideoSrc_BetacamCartDevice::DevGetClipSize(const char *clip, timecode_t &size)
{
    if (!UsesRobot()) return CVideoSrc_BetaCamX::DevGetClipSize(clip, size);
    // The VTR's own answer is kept only to decide the return value.
    CVideoSrc_BetaCamX::DevGetClipSize(clip, size);
    const int32_t vtrSize = size;
    size = 0;
    IVideoCartCtrl *robot = FindRobot();
    if (!robot) return 0;
    int32_t cell = -1;
    const bool known = robot->FindClip(clip, &cell) != 0;
    // Only a clip the robot places in a bay whose address (low five bits of the cell) is this
    // deck's gets a size.
    if (known && Kind(cell) == kBay && (Low(cell) & 0x1F) == m_nAddr) size = vtrsource::kClipSize;
    // Example: a clip the robot knows on a shelf returns 1 with size 0 when the VTR reported 0,
    // and returns 0 when the VTR gave a size.
    return size != 0 || (vtrSize == 0 && known) ? 1 : 0;
}

int CVideoSrc_BetacamCartDevice::DevCheckCompatible(const char *type, const char *clip)
{
    if (!UsesRobot()) return CVideoSrc_BetaCamX::DevCheckCompatible(type, clip);
    IVideoCartCtrl *robot = FindRobot();
    tagCartCell bay;
    if (!robot || !robot->GetCell(OwnBay(), bay)) return 0;
    // While the bay holds a cassette, only the clip in it is compatible.
    if (bay.bOccupied) return SameLabel(bay.szLabel, clip) ? 1 : 0;
    int32_t cell = -1;
    if (!robot->FindClip(clip, &cell)) return 0;
    // A cassette a doubtful step left in a gripper is loaded from there as from a shelf.
    return Kind(cell) == kShelf || Kind(cell) == kLoadPort || Kind(cell) == kGripper ? 1 : 0;
}
