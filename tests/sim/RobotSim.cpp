/*
 * Simulates the tape robot. The constructor's framer cuts length-prefixed frames, and Respond
 * strips the length and checksum and records the body. Under m_, Respond then lets silence, the
 * busy flag and refusal take precedence over Serve, which moves cassettes between shelf, bays and
 * grippers and builds the reply. The setters share that state with Serve under the same lock,
 * while silence and refusal are kept in the peer's faults. GarbleNextAnswer arms a one-shot prefix
 * that puts a bad-checksum message in front of the matching answer.
 */
#include "tests/sim/RobotSim.h"

namespace kestsim {

namespace {

const Bytes kDone = {'G', 0x01, 'C', 'D'};
const Bytes kRefused = {'G', 0x01, 'M', 'N'};
// TAPE IN PLACE with a checksum one off.
const Bytes kGarbledMessage = {0x02, 0x05, 0x00, 0x07};

// Builds a cell key such as "A07" from the row byte and the two digit bytes of a command.
std::string CellName(uint8_t row, uint8_t d1, uint8_t d2)
{
    return std::string{static_cast<char>(row), static_cast<char>(d1), static_cast<char>(d2)};
}

bool Starts(const Bytes &body, const std::string &prefix)
{
    return body.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), body.begin());
}

} // namespace

RobotSim::RobotSim(PtyPair &pty) : peer_(pty)
{
    // A frame is its length byte, that many bytes and a checksum.
    peer_.When(
        [](const Bytes &pending) -> size_t {
            if (pending.empty()) return 0;
            // pending[0] is the body length; the length byte and the checksum add two, so a length
            // of 2 needs 4 bytes.
            const size_t need = pending[0] + 2u;
            return pending.size() >= need ? need : 0;
        },
        [this](const Bytes &request) { return Respond(request); });
}

Bytes RobotSim::Frame(const Bytes &body)
{
    // The checksum is the low byte of the length plus every body byte: for "?T" it is 2 + 0x3F +
    // 0x54 = 0x95.
    Bytes out{static_cast<uint8_t>(body.size())};
    uint8_t sum = static_cast<uint8_t>(body.size());
    for (uint8_t b : body) {
        out.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    out.push_back(sum);
    return out;
}

void RobotSim::SetShelf(const std::string &cell, const std::string &label)
{
    std::lock_guard<std::mutex> lk(m_);
    shelf_[cell] = label;
}
void RobotSim::SetBay(int bay, const std::string &label)
{
    std::lock_guard<std::mutex> lk(m_);
    bays_[bay] = label;
}
std::string RobotSim::Shelf(const std::string &cell) const
{
    std::lock_guard<std::mutex> lk(m_);
    auto it = shelf_.find(cell);
    return it == shelf_.end() ? "" : it->second;
}
std::string RobotSim::Bay(int bay) const
{
    std::lock_guard<std::mutex> lk(m_);
    return bays_[bay];
}
std::string RobotSim::Gripper(int gripper) const
{
    std::lock_guard<std::mutex> lk(m_);
    return grippers_[gripper];
}
void RobotSim::OnBayChange(std::function<void(int, const std::string &)> listener)
{
    std::lock_guard<std::mutex> lk(m_);
    bayListener_ = std::move(listener);
}
void RobotSim::GarbleNextAnswer(const std::string &prefix)
{
    std::lock_guard<std::mutex> lk(m_);
    garbleNext_ = prefix;
}
void RobotSim::SetPresence(uint32_t map)
{
    std::lock_guard<std::mutex> lk(m_);
    presence_ = map;
}
void RobotSim::SetSilent(bool on)
{
    // Silence and refusal are peer faults, so Respond reads them through GetFaults.
    peer_.ChangeFaults([&](Faults &f) { f.silent = on; });
}
void RobotSim::SetRefuse(bool on)
{
    peer_.ChangeFaults([&](Faults &f) { f.nak = on; });
}
void RobotSim::SetBusy(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    busy_ = on;
}
void RobotSim::SetGripperFails(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    gripperFails_ = on;
}
void RobotSim::SetStuck(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    stuck_ = on;
}

size_t RobotSim::Count(const std::string &prefix) const
{
    return commands_.CountOf([&](const Bytes &body) { return Starts(body, prefix); });
}

Answer RobotSim::Data(const Bytes &data) const
{
    // A data reply is 'G' followed by the payload framed like a command.
    Bytes reply{'G'};
    const Bytes frame = Frame(data);
    reply.insert(reply.end(), frame.begin(), frame.end());
    return Answer::Of(reply);
}

// Each value is four little-endian bytes, and b follows a only when two is set: Value(2, 0, true)
// gives 02 00 00 00 00 00 00 00.
Bytes RobotSim::Value(uint32_t a, uint32_t b, bool two) const
{
    Bytes out;
    for (uint32_t v : {a, b}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        if (!two) break;
    }
    return out;
}

Answer RobotSim::Respond(const Bytes &request)
{
    Bytes body(request.begin() + 1, request.end() - 1);
    std::lock_guard<std::mutex> lk(m_);
    commands_.Add(body);
    // A silent or refusing robot does not carry the command out.
    const Faults faults = peer_.GetFaults();
    if (faults.silent) return peer_.Shape({});
    if (busy_) return peer_.Shape({'B'});
    if (faults.nak) return peer_.Shape({}, kRefused);
    Answer answer = peer_.Shape(Serve(body).bytes);
    // The garbled message goes only with the first matching command after arming, and only after
    // that command was served.
    if (!garbleNext_.empty() && Starts(body, garbleNext_)) {
        garbleNext_.clear();
        answer.garbage.insert(answer.garbage.begin(), kGarbledMessage.begin(),
                              kGarbledMessage.end());
    }
    return answer;
}

Answer RobotSim::Serve(const Bytes &body)
{

    // ?T reports 2 when stuck, else 0; ?L reports the presence map as one value.
    if (Starts(body, "?T")) return Data(Value(stuck_ ? 0x02 : 0, 0, true));
    if (Starts(body, "?L")) return Data(Value(presence_, 0, false));
    if (Starts(body, "?R") && body.size() == 5) {
        auto it = shelf_.find(CellName(body[2], body[3], body[4]));
        // An unknown or empty cell reads "-9999999"; labels are padded or cut to eight bytes.
        std::string label = it == shelf_.end() || it->second.empty() ? "-9999999" : it->second;
        label.resize(8, ' ');
        return Data(Bytes(label.begin(), label.end()));
    }
    if (body.size() == 1 && body[0] == '?') return Data(Value(!grippers_[0].empty(), 0, true));
    if (Starts(body, "?G")) return Data(Value(!grippers_[1].empty(), 0, true));
    // A body such as "S L01UP" has row 'L' naming bay 1 (the last digit mod 4); any other row
    // names a shelf cell. Gripper 'U' is 0 and any other letter 1; 'P' picks and 'M' puts.
    if (Starts(body, "S ") && body.size() == 7) {
        const int g = body[5] == 'U' ? 0 : 1;
        std::string *cell = body[2] == 'L' ? &bays_[(body[4] - '0') % 4]
                                           : &shelf_[CellName(body[2], body[3], body[4])];
        const bool fails = gripperFails_ && body[2] != 'L'; // picks from the bays still work
        if (body[6] == 'P' && !grippers_[g].empty()) return Answer::Of(kRefused);
        const std::string before = *cell;
        // A failing pick or a put into a full cell changes nothing, yet both answer done.
        if (body[6] == 'P' && !fails) std::swap(*cell, grippers_[g]);
        if (body[6] == 'M' && cell->empty()) std::swap(*cell, grippers_[g]);
        // The listener runs under m_, and only when the bay's label actually changed.
        if (body[2] == 'L' && *cell != before && bayListener_)
            bayListener_((body[4] - '0') % 4, *cell);
        return Answer::Of(kDone);
    }
    return Answer::Of(kDone);
}

} // namespace kestsim
