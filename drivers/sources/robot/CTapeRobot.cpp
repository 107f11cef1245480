/*
 * Keeps the inventory of a cassette robot and runs queued commands on one worker thread. The
 * inventory covers a grid of shelf cells, with load-port slots in row 0, plus the bays and the
 * grippers. Commands are queued by QueueCommand or waited for by RunCommand; robot messages from
 * the serial receive thread are queued the same way as CART_MESSAGE entries. The worker takes the
 * front entry, marks it running, calls Execute, stores success in the entry's shared flag, reports
 * progress, removes the entry and sets its done event. m_InvLock guards the cells, the name and
 * the load-port flag, m_QueueLock guards the queue, and m_CallLock keeps a progress call and
 * RemoveCommand apart.
 */
#include "drivers/sources/robot/CTapeRobot.h"

#include "Kest20/KestLog.h"
#include "drivers/model/DeviceCalls.h"
#include "drivers/sources/robot/TapeRobotFrame.h"

#include <algorithm>

using namespace cartcell;

namespace {

// An idle worker waits this long for work, then exits; the next Enqueue starts a new one.
constexpr uint32_t kWorkerIdleMs = 5000;
constexpr uint32_t kStopWaitMs = 5000;
// After a pass, Test keeps reporting success through 19 failures in a row; the 20th failure fails
// it.
constexpr int32_t kTestFailuresAllowed = 20;
constexpr int32_t kRescueTimeOut = 100000;
constexpr uint32_t kRobotStuck = 0x02;   // robot status: a cassette is stuck in a VTR bay
constexpr uint32_t kGripperHolds = 0x01; // gripper status: a cassette is held
constexpr char kGripperLetters[] = {'U', 'D'};
// Gripper 0 is read with status query 0 (command 25) and gripper 1 with query 2 (command 27); the
// robot itself is read with query 1 (command 26).
constexpr int32_t kGripperQuery[] = {0, 2};
constexpr int32_t kRobotQuery = 1;

// Step codes reported with states 2 and 32.
constexpr int32_t kStepReset = 2, kStepTest = 4, kStepPresence = 5, kStepScanRow = 7,
                  kStepLabel = 8, kStepShelf = 9, kStepBay = 10, kStepStatus0 = 12,
                  kStepRobotStatus = 13, kStepFinish = 28;

// Indexed by id minus taperobot::kFirstMessage, so the order must follow the message ids.
const char *const kMessageNames[] = {"FRONT DOOR OPEND",
                                     "FRONT DOOR CLOSED",
                                     "VTR OUT",
                                     "VTR IN PLACE",
                                     "VTR DOOR OUT",
                                     "VTR DOOR IN",
                                     "LPREQ",
                                     "TAPE OUT",
                                     "TAPE IN PLACE",
                                     "LPOPEND",
                                     "LPCLOSED",
                                     "LPTIMEOUT",
                                     "HOMEREQ",
                                     "LPOACK"};

enum Message : int32_t {
    kFrontDoorClosed = 34,
    kLpReq = 39,
    kLpOpened = 42,
    kLpClosed = 43,
    kLpTimeout = 44,
};

char RowLetter(int row)
{
    return static_cast<char>('A' + row);
}

} // namespace

// With no serial object given, a default CRetiring<CSerialTapeRobot> is made. Row 0 cells from
// kFirstLoadPortColumn for kLoadPortSlots columns become load-port slots; every other grid cell is
// a shelf cell.
CTapeRobot::CTapeRobot(std::unique_ptr<CSerialTapeRobot> serial)
    : m_pSerial(serial ? std::move(serial) : std::make_unique<CRetiring<CSerialTapeRobot>>())
{
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            m_Shelf[r][c].state =
                r == 0 && c >= kFirstLoadPortColumn && c < kFirstLoadPortColumn + kLoadPortSlots
                    ? kLoadPort
                    : kShelf;
    for (Cell &bay : m_Bays) bay.state = kBay;
    for (Cell &gripper : m_Grippers) gripper.state = kGripper;
    // The handler only queues: the receive thread never waits for the robot.
    m_pSerial->SetMessageHandler([this](int32_t id) { OnMessage(id); });
}

CTapeRobot::~CTapeRobot()
{
    // Shutdown runs before the handler is cleared, because the handler captures this.
    Shutdown();
    m_pSerial->SetMessageHandler({});
}

void CTapeRobot::SetName(const char *name)
{
    std::lock_guard<std::mutex> lk(m_InvLock);
    m_strName = name ? name : "";
}

const char *CTapeRobot::MessageName(int32_t id)
{
    // Ids outside the message range read as "Error Command".
    if (id < taperobot::kFirstMessage || id > taperobot::kLastMessage) return "Error Command";
    return kMessageNames[id - taperobot::kFirstMessage];
}

void CTapeRobot::PostStatus(int32_t id, const char *text)
{
    CString line;
    {
        std::lock_guard<std::mutex> lk(m_InvLock);
        // The name is read under the lock, but the log write happens outside it.
        line.Format("<DEV=\"%s\" ID=\"%d\" MSG=\"%s\">", m_strName.GetString(), id, text);
    }
    glReportLog(kStatusChannel, line, "");
}

void CTapeRobot::PostTapeList()
{
    CStringArray labels;
    GetTapeList(labels);
    CString text;
    // Each label is followed by a comma, the last one included; an empty inventory posts empty
    // text.
    for (int i = 0; i < labels.GetSize(); ++i) text += labels[i] + ",";
    PostStatus(5, text);
}

// Inventory.

int32_t CTapeRobot::IdOf(int row, int column) const
{
    // A load-port cell's id carries its slot number; a shelf cell's id carries row × kColumns +
    // column.
    if (m_Shelf[row][column].state == kLoadPort)
        return Make(kLoadPort, column - kFirstLoadPortColumn);
    return Make(kShelf, row * kColumns + column);
}

CTapeRobot::Cell *CTapeRobot::CellLocked(int32_t cellId)
{
    if (!Valid(cellId)) return nullptr;
    const int32_t low = Low(cellId);
    switch (Kind(cellId)) {
    case kShelf:
        if (low >> 5 >= kRows) return nullptr;
        // The low part is split into row (low >> 5) and column (low & 0x1F): 70 gives row 2,
        // column 6. Only the row is range-checked.
        return &m_Shelf[low >> 5][low & 0x1F];
    case kBay:
        return low < kBays ? &m_Bays[low] : nullptr;
    case kLoadPort:
        return low < kLoadPortSlots ? &m_Shelf[0][kFirstLoadPortColumn + low] : nullptr;
    case kGripper:
        return low < kGrippers ? &m_Grippers[low] : nullptr;
    default:
        return nullptr;
    }
}

int32_t CTapeRobot::FindLocked(const CString &label) const
{
    // An empty normalised label never matches. Otherwise the shelf is searched, then the bays,
    // then the grippers; the first case-insensitive match wins.
    const CString key = Label(label);
    if (key.IsEmpty()) return -1;
    const auto same = [&](const Cell &cell) {
        return cell.occupied &&
               plat::GbkCompareNoCase(cell.label.GetString(), key.GetString()) == 0;
    };
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            if (same(m_Shelf[r][c])) return IdOf(r, c);
    for (int b = 0; b < kBays; ++b)
        if (same(m_Bays[b])) return Make(kBay, b);
    for (int g = 0; g < kGrippers; ++g)
        if (same(m_Grippers[g])) return Make(kGripper, g);
    return -1;
}

int32_t CTapeRobot::FreeCellLocked(int32_t kind) const
{
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const Cell &cell = m_Shelf[r][c];
            // A shelf cell must be in a column the robot reports present.
            if (cell.state == kind && !cell.occupied && (kind == kLoadPort || cell.present))
                return IdOf(r, c);
        }
    // Bays and grippers are searched only when that kind is asked for; -1 means nothing free.
    if (kind == kBay)
        for (int b = 0; b < kBays; ++b)
            if (!m_Bays[b].occupied) return Make(kBay, b);
    if (kind == kGripper)
        for (int g = 0; g < kGrippers; ++g)
            if (!m_Grippers[g].occupied) return Make(kGripper, g);
    return -1;
}

int32_t CTapeRobot::GetCell(int32_t cellId, tagCartCell &out)
{
    std::lock_guard<std::mutex> lk(m_InvLock);
    const Cell *cell = CellLocked(cellId);
    if (!cell) return 0;
    out = tagCartCell{};
    out.nCellID = cellId;
    out.nState = cell->state;
    const int32_t low = Low(cellId);
    if (Kind(cellId) == kShelf) {
        out.nRow = low >> 5;
        out.nColumn = low & 0x1F;
    } else if (Kind(cellId) == kLoadPort) {
        out.nColumn = kFirstLoadPortColumn + low;
    } else {
        out.nColumn = low;
    }
    out.bPresent = cell->present;
    out.bOccupied = cell->occupied;
    out.nSize = cell->size;
    // The label is truncated to the field's size.
    snprintf(out.szLabel, sizeof out.szLabel, "%s", cell->label.GetString());
    out.nValue = cell->value;
    return 1;
}

int32_t CTapeRobot::FindClip(const char *clip, int32_t *cellId)
{
    std::lock_guard<std::mutex> lk(m_InvLock);
    const int32_t found = FindLocked(clip);
    if (cellId) *cellId = found;
    return found >= 0 ? 1 : 0;
}

int32_t CTapeRobot::GetTapeList(CStringArray &labels)
{
    // Grippers count only when they carry a label, because Initialize can mark a gripper occupied
    // without knowing its cassette.
    labels.RemoveAll();
    std::lock_guard<std::mutex> lk(m_InvLock);
    for (const auto &row : m_Shelf)
        for (const Cell &cell : row)
            if (cell.occupied) labels.Add(cell.label);
    for (const Cell &bay : m_Bays)
        if (bay.occupied) labels.Add(bay.label);
    for (const Cell &gripper : m_Grippers)
        if (gripper.occupied && !gripper.label.IsEmpty()) labels.Add(gripper.label);
    return static_cast<int32_t>(labels.GetSize());
}

bool CTapeRobot::ReadCell(const Entry *entry, int row, int column)
{
    CString label;
    // The robot counts columns from 1 and names rows by letter, so grid column 4 of row 1 is sent
    // as 'B', 5.
    if (!Step(entry, kStepLabel, m_pSerial->ReadLabel(RowLetter(row), column + 1, label)))
        return false;
    label = Label(label);
    std::lock_guard<std::mutex> lk(m_InvLock);
    Cell &cell = m_Shelf[row][column];
    // "-9..." is the robot's word for an empty cell.
    cell.occupied = !label.IsEmpty() && label.Left(2) != "-9";
    cell.label = cell.occupied ? label : CString();
    return true;
}

bool CTapeRobot::RebuildInventory(const Entry *entry)
{
    {
        std::lock_guard<std::mutex> lk(m_InvLock);
        for (auto &row : m_Shelf)
            for (Cell &cell : row) cell.Clear();
    }
    uint32_t map = 0;
    if (!Step(entry, kStepPresence, m_pSerial->ReadPresenceMap(map))) return false;
    for (int r = 0; r < kRows; ++r)
        if (!Step(entry, kStepScanRow, m_pSerial->Run1(23, static_cast<uint8_t>(RowLetter(r)))))
            return false;
    {
        std::lock_guard<std::mutex> lk(m_InvLock);
        for (auto &row : m_Shelf)
            for (int c = 0; c < kColumns; ++c) row[c].present = (map >> c & 1) != 0;
    }
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            if (map >> c & 1)
                if (!ReadCell(entry, r, c)) return false;
    PostTapeList();
    return true;
}

bool CTapeRobot::ReadLoadPort(const Entry *entry)
{
    // Rereads only the load-port slots, so the shelf labels are kept.
    for (int slot = 0; slot < kLoadPortSlots; ++slot)
        if (!ReadCell(entry, 0, kFirstLoadPortColumn + slot)) return false;
    return true;
}

// Robot operations.

int32_t CTapeRobot::Initialize()
{
    return Initialize(nullptr);
}

int32_t CTapeRobot::Initialize(const Entry *entry)
{
    PostStatus(2, "ThomsonAIR Initialize Begin");
    {
        std::lock_guard<std::mutex> lk(m_InvLock);
        // Bay contents are forgotten; nothing here reads them back.
        for (Cell &cell : m_Bays) cell.Clear();
    }
    uint32_t status = 0, spare = 0;
    bool ok = Step(entry, kStepRobotStatus, m_pSerial->QueryStatus(kRobotQuery, status, spare));
    if (ok) {
        bool usable = false;
        for (int g = 0; g < kGrippers; ++g) {
            bool holds = false;
            // A gripper whose sensor cannot be read is skipped; Initialize fails only when no
            // gripper answers.
            if (!GripperHolds(entry, g, holds)) continue;
            usable = true;
            // A gripper still holding a cassette (a move that failed half-way) keeps it: the
            // next move must not pick with it.
            std::lock_guard<std::mutex> lk(m_InvLock);
            if (holds)
                m_Grippers[g].occupied = true;
            else
                m_Grippers[g].Clear();
        }
        ok = usable;
    }
    // Command 21 is sent only after the inventory has been rebuilt; it ends the sequence, as in
    // the load-port request.
    ok = ok && RebuildInventory(entry) && Step(entry, kStepFinish, m_pSerial->Run(21));
    PostStatus(ok ? 3 : 4, ok ? "ThomsonAIR Initialize Succeed" : "ThomsonAIR Initialize Failed");
    // This is the state Test returns while the line is busy.
    m_nLastState = ok ? 1 : 0;
    return ok ? 1 : 0;
}

int32_t CTapeRobot::Test()
{
    // The device manager's check thread tests every device in turn: it must not wait behind
    // a cassette move.
    bool busy = false;
    const int32_t answered = m_pSerial->RunUnlessBusy(2, busy);
    if (busy) return m_nLastState;
    int32_t passed = 1;
    if (answered) {
        m_nTestFailures = 0;
        m_bTestPassed = true;
    } else {
        passed = m_bTestPassed && ++m_nTestFailures < kTestFailuresAllowed ? 1 : 0;
    }
    m_nLastState = passed;
    return passed;
}

bool CTapeRobot::GripperHolds(const Entry *entry, int gripper, bool &holds)
{
    uint32_t status = 0, spare = 0;
    const int32_t type = kGripperQuery[gripper];
    // The step code is 12 for gripper 0 and 14 for gripper 1.
    if (!Step(entry, kStepStatus0 + type, m_pSerial->QueryStatus(type, status, spare)))
        return false;
    holds = (status & kGripperHolds) != 0;
    return true;
}

// Takes the cassette from a cell into the gripper or puts it from the gripper into a cell.
// The gripper's sensor is read after the step whatever its reply was: a reply that is busy,
// refused or garbled (a robot message mangled in front of it) does not tell whether the robot
// moved the cassette, the sensor does. The inventory follows the sensor, so it never names a
// cell the cassette has left; the step succeeds only when the reply and the sensor agree.
bool CTapeRobot::Carry(const Entry &entry, int32_t cellId, int gripper, Action action)
{
    const char letter = kGripperLetters[gripper];
    const char act = static_cast<char>(action);
    bool sent;
    if (Kind(cellId) == kBay) {
        sent = Step(&entry, kStepBay, m_pSerial->BayGripper(Low(cellId), letter, act));
    } else {
        // A load-port id becomes row 0 and the slot's grid column; a shelf id is decoded as in
        // CellLocked.
        int row = 0, column = kFirstLoadPortColumn + Low(cellId);
        if (Kind(cellId) == kShelf) {
            row = Low(cellId) >> 5;
            column = Low(cellId) & 0x1F;
        }
        sent = Step(&entry, kStepShelf,
                    m_pSerial->ShelfGripper(RowLetter(row), column + 1, letter, act));
    }
    bool holds = false;
    // When the sensor cannot be read, or does not show the cassette held after a Take or gone
    // after a Put, the inventory stays as it was and the step fails.
    if (!GripperHolds(&entry, gripper, holds) || holds != (action == Action::Take)) return false;
    std::lock_guard<std::mutex> lk(m_InvLock);
    Cell *cell = CellLocked(cellId);
    Cell &held = m_Grippers[gripper];
    Cell &from = action == Action::Take ? *cell : held;
    Cell &to = action == Action::Take ? held : *cell;
    to.label = from.label;
    to.occupied = true;
    from.label.Empty();
    from.occupied = false;
    // The inventory has moved with the sensor, but the result is still the reply's.
    return sent;
}

bool CTapeRobot::Move(const Entry &entry)
{
    const tagCartCommand &command = entry.command;
    const CString clip = Label(command.szClipID);
    int32_t source = command.nSource;
    int32_t target = command.nTarget;
    int gripper = -1;
    {
        std::lock_guard<std::mutex> lk(m_InvLock);
        if (command.nCommand == CART_LOAD) {
            // A load must target a bay. An occupied bay counts as done only when it holds the
            // cassette asked for.
            const Cell *bay = Kind(target) == kBay ? CellLocked(target) : nullptr;
            if (!bay) return false;
            // The wanted cassette is there already; another one is in the way.
            if (bay->occupied)
                return plat::GbkCompareNoCase(bay->label.GetString(), clip.GetString()) == 0;
        }
        // A source of 0 means the cell holding the clip.
        if (source == 0) source = FindLocked(clip);
        // A target whose low part is kAnyFree stands for the first free cell of its kind, or -1
        // when none is free.
        if (Valid(target) && Low(target) == kAnyFree) target = FreeCellLocked(Kind(target));
        const Cell *from = CellLocked(source);
        const Cell *to = CellLocked(target);
        // A rescue moves whatever the robot says is stuck in the bay.
        if (!from || !to || to->occupied || to->state == kGripper ||
            (!from->occupied && command.nCommand != CART_RESCUE))
            return false;
        // A cassette a failed move left in a gripper is put from there.
        if (from->state == kGripper) gripper = Low(source);
        // Otherwise the first empty gripper is used; when every gripper is full, the move fails.
        for (int g = 0; g < kGrippers && gripper < 0; ++g)
            if (!m_Grippers[g].occupied) gripper = g;
    }
    if (gripper < 0) return false;
    // A cassette already in a gripper skips the Take.
    const bool held = Kind(source) == kGripper;
    if ((held || Carry(entry, source, gripper, Action::Take)) &&
        Carry(entry, target, gripper, Action::Put))
        return true;
    // A failed rescue does not queue another rescue.
    if (command.nCommand != CART_RESCUE) RescueAfterFailure(entry, source, target);
    return false;
}

void CTapeRobot::RescueAfterFailure(const Entry &entry, int32_t source, int32_t target)
{
    uint32_t status = 0, spare = 0;
    // A rescue is queued only when the robot status shows a cassette stuck in a bay.
    if (!Step(&entry, kStepRobotStatus, m_pSerial->QueryStatus(kRobotQuery, status, spare)) ||
        !(status & kRobotStuck))
        return;
    // The stuck cassette is taken to be in the move's bay: the source when it is a bay, else the
    // target, else there is none.
    const int32_t bay = Kind(source) == kBay ? source : Kind(target) == kBay ? target : 0;
    if (!bay) return;
    tagCartCommand rescue;
    rescue.nCommand = CART_RESCUE;
    rescue.nTimeOut = kRescueTimeOut;
    rescue.nSource = bay;
    rescue.nTarget = Make(kLoadPort, kAnyFree);
    snprintf(rescue.szClipID, sizeof rescue.szClipID, "%s", entry.command.szClipID);
    // The rescue is queued, not run here, so on the worker it runs after the current entry
    // finishes.
    QueueCommand(rescue);
}

// Robot messages.

void CTapeRobot::OnMessage(int32_t id)
{
    Entry entry;
    entry.command.nCommand = CART_MESSAGE;
    entry.message = id;
    // Runs on the serial receive thread, so this only queues; the robot is talked to later on the
    // worker.
    Enqueue(std::move(entry));
}

bool CTapeRobot::HandleMessage(const Entry &entry)
{
    switch (entry.message) {
    case kFrontDoorClosed: {
        const bool ok = RebuildInventory(&entry);
        PostStatus(0, "Front Door Closed");
        return ok;
    }
    case kLpOpened:
    case kLpTimeout: {
        std::lock_guard<std::mutex> lk(m_InvLock);
        // Opened sets the flag and a time-out clears it, so only a close after an open rereads the
        // slots.
        m_bLoadPortOpen = entry.message == kLpOpened;
        return true;
    }
    case kLpClosed: {
        {
            std::lock_guard<std::mutex> lk(m_InvLock);
            if (!m_bLoadPortOpen) return true;
            m_bLoadPortOpen = false;
        }
        const bool ok = ReadLoadPort(&entry);
        PostStatus(1, "LoadPort Door Closed");
        PostTapeList();
        return ok;
    }
    case kLpReq:
        // A load-port request rebuilds the whole inventory before sending command 21.
        return RebuildInventory(&entry) && Step(&entry, kStepFinish, m_pSerial->Run(21));
    default:
        // Other messages are accepted without any action.
        return true;
    }
}

// The command queue.

int32_t CTapeRobot::QueueCommand(const tagCartCommand &command)
{
    Entry entry;
    entry.command = command;
    return Enqueue(std::move(entry));
}

int32_t CTapeRobot::Enqueue(Entry entry)
{
    std::lock_guard<std::mutex> lk(m_QueueLock);
    // After Shutdown nothing is queued and the result is 0, which is never a real id since ids
    // count from 1.
    if (m_evStop.IsSet()) return 0;
    entry.command.nQueueID = ++m_nNextQueueID;
    // The worker writes the result through this flag, so every entry needs one.
    if (!entry.succeeded) entry.succeeded = std::make_shared<std::atomic<int32_t>>(0);
    const int32_t id = entry.command.nQueueID;
    m_Queue.push_back(std::move(entry));
    // The oldest waiting commands give way; whoever waits for one is told it ended.
    for (auto it = m_Queue.begin(); m_Queue.size() > kMaxQueued && it != m_Queue.end();) {
        if (it->running) {
            ++it;
            continue;
        }
        if (it->command.hDone) it->command.hDone->Set();
        it = m_Queue.erase(it);
    }
    StartWorkerLocked();
    // The wake event ends an idle worker's wait at once.
    m_evWake.Set();
    return id;
}

void CTapeRobot::StartWorkerLocked()
{
    if (m_bWorkerRunning) return;
    m_bWorkerRunning = true;
    // The worker holds a shared_ptr to the object, so the object must be owned by a shared_ptr and
    // lives while the worker runs.
    std::shared_ptr<CTapeRobot> self = shared_from_this();
    m_Worker = plat::Thread::Start([self] { return self->WorkerLoop(); });
}

int32_t CTapeRobot::RemoveCommand(int32_t queueId)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lk(m_QueueLock);
        for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
            if (it->command.nQueueID != queueId) continue;
            found = true;
            if (it->running) {
                // A running entry stays queued for the worker to finish, but with no progress
                // callback; Report reads the callback from the queue, so no further calls are
                // made.
                it->command.pfnProgress = nullptr;
            } else {
                if (it->command.hDone) it->command.hDone->Set();
                m_Queue.erase(it);
            }
            break;
        }
    }
    // A progress call in progress ends before the caller may free its user data.
    if (found && plat::GetCurrentThreadId() != m_nWorkerThreadId) {
        std::lock_guard<std::mutex> wait(m_CallLock);
    }
    return found ? 1 : 0;
}

int32_t CTapeRobot::GetCommand(int32_t index, tagCartCommand &command)
{
    std::lock_guard<std::mutex> lk(m_QueueLock);
    // Indexes follow queue order, with index 0 the oldest or running entry.
    if (index < 0 || static_cast<size_t>(index) >= m_Queue.size()) return 0;
    command = m_Queue[static_cast<size_t>(index)].command;
    return 1;
}

int32_t CTapeRobot::RunCommand(const tagCartCommand &command)
{
    // A task unit's thread that is to stop queues no move: no cassette moves on its own.
    if (CCallingUnit::Stopped()) return 0;
    Entry entry;
    entry.command = command;
    auto done = std::make_shared<plat::Event>(true, false);
    entry.command.hDone = done;
    auto succeeded = std::make_shared<std::atomic<int32_t>>(0);
    entry.succeeded = succeeded;
    const int32_t id = Enqueue(std::move(entry));
    if (!id) return 0;
    // The wait is nTimeOut × 10, clamped to 0..0x7FFFFFFF: 500 gives 5000, and a negative time-out
    // gives 0.
    const int64_t wait = std::clamp<int64_t>(int64_t{command.nTimeOut} * 10, 0, 0x7FFFFFFF);
    // The unit's stop ends the wait too; a command not yet begun is then taken off the queue.
    const plat::Waitable *unitStop = CCallingUnit::CurrentStop();
    const uint32_t woken =
        unitStop ? plat::WaitForAny({done.get(), &m_evStop, unitStop}, static_cast<uint32_t>(wait))
                 : plat::WaitForAny({done.get(), &m_evStop}, static_cast<uint32_t>(wait));
    // Only a wake by the done event counts as finished; a time-out, Shutdown or the unit's stop do
    // not.
    const bool finished = woken == plat::WAIT_OBJECT_0 && done->IsSet();
    // Always called: it drops a command that has not started, detaches progress from a running
    // one, and finds nothing once the worker has removed the entry.
    RemoveCommand(id);
    return finished && *succeeded ? 1 : 0;
}

void CTapeRobot::Report(const Entry &entry, int32_t state, int32_t step)
{
    // Held across the lookup and the call, so RemoveCommand can wait for a call to end.
    std::lock_guard<std::mutex> call(m_CallLock);
    CartProgress progress = nullptr;
    void *user = nullptr;
    {
        std::lock_guard<std::mutex> lk(m_QueueLock);
        // The callback is taken from the queued entry, not from the copy, so a RemoveCommand
        // issued after the copy was made still takes effect.
        for (const Entry &queued : m_Queue)
            if (queued.command.nQueueID == entry.command.nQueueID) {
                progress = queued.command.pfnProgress;
                user = queued.command.pUserData;
            }
    }
    // No call is made unless both a callback and user data are set.
    if (progress && user) progress(user, entry.command.szClipID, state, step);
}

bool CTapeRobot::Step(const Entry *entry, int32_t code, bool ok)
{
    // A null entry, as in a direct Initialize call, reports nothing and only passes the result
    // through.
    if (entry) Report(*entry, ok ? CART_STEP_DONE : CART_STEP_FAILED, code);
    return ok;
}

bool CTapeRobot::Execute(const Entry &entry)
{
    switch (entry.command.nCommand) {
    case CART_INITIALIZE:
        return Initialize(&entry) != 0;
    case CART_TEST:
        return Step(&entry, kStepTest, Test() != 0);
    case CART_RESET:
        return Step(&entry, kStepReset, m_pSerial->Run(1) != 0);
    case CART_INVENTORY:
        return RebuildInventory(&entry);
    case CART_CLOSE:
        // Closes the serial line only; the worker keeps running.
        return m_pSerial->DevClose() != 0;
    case CART_MOVE:
    case CART_LOAD:
    case CART_UNLOAD:
    case CART_RESCUE:
        return Move(entry);
    case CART_MESSAGE:
        return HandleMessage(entry);
    default:
        return false;
    }
}

uint32_t CTapeRobot::WorkerLoop()
{
    // Kept so that RemoveCommand can tell when it runs on the worker thread.
    m_nWorkerThreadId = plat::GetCurrentThreadId();
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lk(m_QueueLock);
            if (m_Queue.empty() && !m_evStop.IsSet()) {
                lk.unlock();
                plat::WaitForAny({&m_evStop, &m_evWake}, kWorkerIdleMs);
                lk.lock();
            }
            // The worker exits after one idle wait that brings no work, or as soon as a stop is
            // set.
            if (m_Queue.empty() || m_evStop.IsSet()) {
                // The id stays: the last reference may go on this thread, and Shutdown must
                // not wait for it.
                m_bWorkerRunning = false;
                return 0;
            }
            // Marked running so that trimming and RemoveCommand leave the entry in place while it
            // executes.
            m_Queue.front().running = true;
            entry = m_Queue.front();
        }
        Report(entry, CART_STARTED, 0);
        const bool ok = Execute(entry);
        *entry.succeeded = ok ? 1 : 0;
        Report(entry, ok ? CART_DONE : CART_FAILED, 0);
        {
            std::lock_guard<std::mutex> lk(m_QueueLock);
            // The entry is removed by id, because trimming may have changed its position.
            m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                                         [&](const Entry &e) {
                                             return e.command.nQueueID == entry.command.nQueueID;
                                         }),
                          m_Queue.end());
        }
        if (entry.command.hDone) entry.command.hDone->Set();
    }
}

void CTapeRobot::Shutdown()
{
    // Setting stop first makes Enqueue refuse new entries and the worker exit at its next check.
    m_evStop.Set();
    plat::Thread worker;
    {
        std::lock_guard<std::mutex> lk(m_QueueLock);
        // Every waiter is released; RunCommand sees the stop event and returns 0.
        for (Entry &entry : m_Queue)
            if (entry.command.hDone) entry.command.hDone->Set();
        m_Queue.clear();
        // The thread handle is copied under the lock so the stop wait runs without holding it.
        worker = m_Worker;
    }
    // Closing the line ends a reply wait in progress.
    m_pSerial->DevClose();
    // Waits up to 5 s for the worker to end.
    worker.StopWithin(kStopWaitMs, 0);
}
