/*
 * Holds mail packets in a locked deque with an event, so a reader can take them at once or wait
 * for one. OnRecvMail adds packets up to kQueueLimit and sets the event; GetMail and WaitMail take
 * the oldest packet. CAutoMailBox runs a delivery thread that waits on the same queue and hands
 * each packet to the readers in list order. The queue and the reader list sit behind shared
 * pointers that the thread's closure holds, so a thread that was given up can still reach them. A
 * generation number, checked under the readers' lock before each reader call, tells that thread
 * whether it may go on.
 */
#include "KestLib20/CQueueMailBox.h"

#include <mutex>
#include <vector>

bool CQueueMailBox::Queue::Take(CPacket &packet)
{
    std::lock_guard<CDataLock> lk(lock);
    if (packets.empty()) return false;
    packet = std::move(packets.front());
    packets.pop_front();
    // The event stays set exactly while packets wait: a signal left over from a packet taken
    // without waiting would end the next wait at once with nothing to take.
    if (packets.empty())
        event.Reset();
    else
        event.Set();
    return true;
}

bool CQueueMailBox::Queue::Wait(CPacket &packet, uint32_t timeout)
{
    // Takes first so that a waiting packet is returned without touching the event; the second Take
    // also covers a timed-out wait, since a packet may have come just as the wait ended.
    if (Take(packet)) return true;
    event.Wait(timeout);
    return Take(packet);
}

void CQueueMailBox::Queue::Clear()
{
    // Declared before the lock guard, so the old packets are destroyed after the lock is released.
    std::deque<CPacket> dropped;
    std::lock_guard<CDataLock> lk(lock);
    dropped.swap(packets);
}

CQueueMailBox::CQueueMailBox(IPostOffice *office, int32_t id)
    : CMailBoxA(office, id), m_pQueue(std::make_shared<Queue>())
{
}

CQueueMailBox::~CQueueMailBox()
{
    Unregister();
}

int32_t CQueueMailBox::EnableMailBox()
{
    m_pQueue->Clear();
    // Any wake-up left from before the box was disabled is discarded, so a first WaitMail does not
    // end at once.
    m_pQueue->event.Reset();
    return CMailBoxA::EnableMailBox();
}

int32_t CQueueMailBox::DisableMailBox()
{
    // Set before the queue is cleared, so a reader blocked in WaitMail wakes, finds nothing and
    // returns 0.
    m_pQueue->event.Set();
    m_pQueue->Clear();
    return CMailBoxA::DisableMailBox();
}

int32_t CQueueMailBox::OnRecvMail(int32_t, CPacket &packet)
{
    std::lock_guard<CDataLock> lk(m_pQueue->lock);
    // With a limit of 65535, the 65536th packet waiting is refused and OnRecvMail returns 0.
    if (m_pQueue->packets.size() >= static_cast<size_t>(kQueueLimit)) return 0;
    m_pQueue->packets.push_back(packet);
    // Under the lock, so that a reader emptying the queue meanwhile cannot be followed by a
    // stale signal.
    m_pQueue->event.Set();
    return 1;
}

int32_t CQueueMailBox::GetMail(CPacket &packet)
{
    return m_pQueue->Take(packet) ? 1 : 0;
}

int32_t CQueueMailBox::WaitMail(CPacket &packet, int32_t timeout)
{
    return m_pQueue->Wait(packet, static_cast<uint32_t>(timeout)) ? 1 : 0;
}

int32_t CQueueMailBox::GetMailCount()
{
    std::lock_guard<CDataLock> lk(m_pQueue->lock);
    return static_cast<int32_t>(m_pQueue->packets.size());
}

void CQueueMailBox::ClearQueue()
{
    m_pQueue->Clear();
}

CAutoMailBox::CAutoMailBox(IPostOffice *office, int32_t id)
    : CQueueMailBox(office, id), m_pReaders(std::make_shared<Readers>())
{
}

CAutoMailBox::~CAutoMailBox()
{
    Stop();
    Unregister();
}

int32_t CAutoMailBox::Start()
{
    {
        std::lock_guard<CDataLock> lk(m_pReaders->lock);
        if (m_pReaders->worker.IsLive()) return 1;
    }
    // Enabled here rather than on the thread: the box may go as soon as Start returns.
    EnableMailBox();
    std::lock_guard<CDataLock> lk(m_pReaders->lock);
    uint32_t gen = 0;
    // Request hands out the generation that the new thread must present to Continue. When it
    // refuses, Start still returns 1.
    if (!m_pReaders->worker.Request(&gen)) return 1;
    auto queue = m_pQueue;
    auto readers = m_pReaders;
    return StartWorker(readers->worker, m_thread, gen,
                       [queue, readers, gen] { Deliver(queue, readers, gen); })
               ? 1
               : 0;
}

int32_t CAutoMailBox::Stop()
{
    {
        std::lock_guard<CDataLock> lk(m_pReaders->lock);
        if (!m_pReaders->worker.IsLive()) return 0;
        m_pReaders->worker.Retire();
    }
    // Wakes the thread so that it sees the request at once.
    m_pQueue->event.Set();
    EndWorker(m_pReaders->lock, m_thread, kStopBound);
    return 1;
}

void CAutoMailBox::Deliver(const std::shared_ptr<Queue> &queue,
                           const std::shared_ptr<Readers> &readers, uint32_t gen)
{
    for (;;) {
        {
            std::lock_guard<CDataLock> lk(readers->lock);
            // Fails once Stop has retired this generation, or a newer Start has replaced it; the
            // thread then ends without touching the box.
            if (!readers->worker.Continue(gen)) return;
        }
        CPacket packet;
        // A timed-out wait loops back, so Continue is checked at least once per kMailWait (1000
        // ms).
        if (!queue->Wait(packet, kMailWait)) continue;
        for (int i = 0; i < kMaxReaders; ++i) {
            tagMailReader reader;
            {
                std::lock_guard<CDataLock> lk(readers->lock);
                if (!readers->worker.Continue(gen)) return;
                // The list is read one index at a time under the lock, so readers added or removed
                // during delivery take effect for the next index.
                if (i >= static_cast<int>(readers->list.size())) break;
                reader = readers->list[static_cast<size_t>(i)];
                if (!reader.object || !reader.function) continue;
                // Entered under the readers' lock, so a RemoveReader that has already erased this
                // object cannot miss the call. The Pass below adopts this entry and leaves the
                // gate when the reader returns.
                readers->gate.Enter(GateKey(reader.object));
            }
            CCallGate::Pass pass(readers->gate, GateKey(reader.object), std::adopt_lock);
            reader.function(reader.object, packet);
        }
    }
}

int32_t CAutoMailBox::AddReader(tagMailReader reader, void *object)
{
    reader.object = object;
    std::lock_guard<CDataLock> lk(m_pReaders->lock);
    for (const tagMailReader &r : m_pReaders->list)
        if (r.object == object && r.function == reader.function) return 0;
    m_pReaders->list.push_back(reader);
    return 1;
}

int32_t CAutoMailBox::RemoveReader(void *object)
{
    size_t removed;
    {
        std::lock_guard<CDataLock> lk(m_pReaders->lock);
        // Every entry for the object is erased, whatever its function, and the count is returned.
        removed = std::erase_if(m_pReaders->list,
                                [object](const tagMailReader &r) { return r.object == object; });
    }
    // Waits outside the lock, because the delivery thread needs that lock to reach its next
    // reader.
    m_pReaders->gate.WaitIdle(GateKey(object));
    return static_cast<int32_t>(removed);
}

int32_t CAutoMailBox::GetReaderCount()
{
    std::lock_guard<CDataLock> lk(m_pReaders->lock);
    return static_cast<int32_t>(m_pReaders->list.size());
}

int32_t CAutoMailBox::GetReader(int32_t index, tagMailReader &reader)
{
    std::lock_guard<CDataLock> lk(m_pReaders->lock);
    if (index < 0 || index >= static_cast<int32_t>(m_pReaders->list.size())) return 0;
    reader = m_pReaders->list[static_cast<size_t>(index)];
    return 1;
}
