/*
 * Simulates an XCP device for tests and the bus it sits on. A transmitted command goes from the
 * back end to the slave, which acts on it, applies the one-shot switches armed for its code and
 * returns frames with an optional schedule. The back end then sends these at once or queues them
 * for a thread that delivers them in order. Measurement frames take a shorter path: they are
 * sampled from memory on request and bypass that queue. Slave and back end each guard their state
 * with a mutex, and the back end may call the slave while holding its own, never the reverse.
 */
#include "support/xcp_slave.hpp"

#include <algorithm>

namespace narvo::testing {

namespace {

// Event names are readable like memory: channel i has its name at this base plus i * 0x100, so
// channel 2 starts at 0xFFF00200. A name longer than 256 bytes would run into the next channel's.
constexpr std::uint32_t kEventNameBase = 0xFFF00000u;

}  // namespace

XcpSlave::XcpSlave(XcpSlaveConfig config) : config_(std::move(config)) {
    // Each predefined list has one ODT without entries. It still takes up one PID, which moves the
    // first PID of the lists after it.
    lists_.assign(config_.min_daq, List{{Odt{}}, 0, false, false, 0});
    for (std::size_t i = 0; i < config_.events.size(); ++i) {
        event_names_[kEventNameBase + static_cast<std::uint32_t>(i) * 0x100] = config_.events[i].name;
    }
}

void XcpSlave::put16(std::vector<std::uint8_t>& out, std::uint16_t value) const {
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    // The same byte order applies to every 16-bit field sent: 0x1234 goes out as 34 12, or as 12
    // 34 when big-endian.
    out.push_back(config_.big_endian ? high : low);
    out.push_back(config_.big_endian ? low : high);
}

std::uint16_t XcpSlave::get16(const std::vector<std::uint8_t>& cmd, std::size_t at) const {
    return static_cast<std::uint16_t>(config_.big_endian ? (cmd[at] << 8) | cmd[at + 1] : (cmd[at + 1] << 8) | cmd[at]);
}

std::uint32_t XcpSlave::get32(const std::vector<std::uint8_t>& cmd, std::size_t at) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t b = cmd[at + static_cast<std::size_t>(i)];
        // The shift puts byte i in its place: the first byte is shifted by 24 when big-endian and
        // by 0 when little-endian.
        v |= b << (8 * (config_.big_endian ? 3 - i : i));
    }
    return v;
}

std::vector<std::uint8_t> XcpSlave::positive(std::initializer_list<std::uint8_t> bytes) const {
    std::vector<std::uint8_t> out = {0xFF};
    out.insert(out.end(), bytes);
    return out;
}

std::vector<std::uint8_t> XcpSlave::negative(std::uint8_t code) const { return {0xFE, code}; }

std::optional<std::uint8_t> XcpSlave::byte_at(std::uint32_t address) const {
    // Event names are looked up before the regions, so they hide region bytes at the same
    // addresses.
    for (const auto& [base, name] : event_names_) {
        if (address >= base && address < base + name.size()) return static_cast<std::uint8_t>(name[address - base]);
    }
    for (const auto& region : config_.regions) {
        // Comparing the offset instead of base plus size keeps the test right for a region that
        // ends at the top of the 32-bit address space, where the sum would wrap to 0.
        if (address >= region.base && address - region.base < region.bytes.size()) return region.bytes[address - region.base];
    }
    return std::nullopt;
}

bool XcpSlave::store(std::uint32_t address, std::uint8_t value) {
    for (auto& region : config_.regions) {
        if (address >= region.base && address - region.base < region.bytes.size()) {
            // The first region that holds the address decides. A write-protected byte and an
            // address in no region both give false, which DOWNLOAD turns into the same refusal.
            if (!region.writable) return false;
            region.bytes[address - region.base] = value;
            return true;
        }
    }
    return false;
}

CanFrame XcpSlave::frame_of(std::vector<std::uint8_t> bytes) const {
    CanFrame frame = new_can_frame(config_.dto_id, bytes, config_.bus);
    frame.is_fd = config_.fd;
    // The stamp is taken when the slave builds the frame, so a reply queued by the back end keeps
    // the earlier time. A stamp of 0 counts as none and is filled in by put_on_bus.
    if (capture_origin_) {
        frame.timestamp_us = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *capture_origin_).count());
    }
    return frame;
}

CanFrame XcpSlave::twin_of(std::uint8_t pid) const {
    static constexpr std::uint8_t kFill[] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::vector<std::uint8_t> bytes = {pid};
    // Seven fill bytes after the PID make a full 8-byte frame: DE AD BE EF DE AD BE.
    for (std::size_t i = 0; i < 7; ++i) bytes.push_back(kFill[i % 4]);
    CanFrame frame = new_can_frame(config_.dto_id, bytes, config_.bus);
    frame.is_extended = true;
    return frame;
}

std::optional<CanFrame> XcpSlave::daq_twin() {
    std::lock_guard lock(mutex_);
    if (!config_.twin_during_daq) return std::nullopt;
    // Only the first running list that has an ODT lends its PID, so there is at most one twin per
    // call.
    for (const auto& list : lists_) {
        if (list.running && !list.odts.empty()) return twin_of(list.first_pid);
    }
    return std::nullopt;
}

std::vector<CanFrame> XcpSlave::on_frame(const CanFrame& frame) {
    std::lock_guard lock(mutex_);
    if (frame.id != config_.cro_id || frame.data().empty()) return {};
    const std::vector<std::uint8_t> cmd(frame.data().begin(), frame.data().end());
    const std::uint8_t code = cmd[0];
    // Commands are recorded before the slave decides whether to answer, so those sent to a silent
    // or unconnected slave are counted too. Empty frames were turned away above, so each record
    // has a code at index 0.
    received_.push_back(cmd);
    // One reading of the clock serves both for dropping replies already due and for scheduling the
    // new one, so the two agree.
    const auto now = std::chrono::steady_clock::now();
    while (!owed_.empty() && owed_.front() <= now) owed_.pop_front();
    // Counts the replies not yet due, this command, and a reply held for the next command, whose
    // due time may already have passed. With one late reply still owed, a second command makes
    // this 2.
    if (code != 0xFC) most_outstanding_ = std::max(most_outstanding_, owed_.size() + 1 + (held_.empty() ? 0 : 1));
    // What earlier commands left behind goes ahead of this command's answer: first the held reply,
    // then the copies that lagged.
    std::vector<CanFrame> replies = std::exchange(held_, {});
    replies.insert(replies.end(), lagging_.begin(), lagging_.end());
    lagging_.clear();
    std::vector<CanFrame> answered = answer(cmd, now);
    // The erase comes first in the condition, so the switch is spent by this command even when it
    // gets no answer.
    if (held_codes_.erase(code) != 0 && !answered.empty()) {
        held_ = std::move(answered);
    } else {
        // The late reply is on its way already, whenever this command's own answer goes.
        if (pending_timing_) {
            // The schedule was made for this command's frames alone, so its indexes move by the
            // number of frames put in front. With one earlier reply ahead, a copy at index 1 is
            // now at index 2, and that earlier reply goes at once.
            pending_timing_->at_once += replies.size();
            if (pending_timing_->copy) *pending_timing_->copy += replies.size();
        }
        replies.insert(replies.end(), answered.begin(), answered.end());
    }
    return replies;
}

std::vector<CanFrame> XcpSlave::answer(const std::vector<std::uint8_t>& cmd, std::chrono::steady_clock::time_point now) {
    const std::uint8_t code = cmd[0];
    // A silent slave hears nothing; one without a session ignores everything but CONNECT.
    if (silent_ || (!connected_ && code != 0xFF)) return {};
    // The command is carried out before any switch is looked at, so a dropped, refused or
    // shortened reply doesn't undo its effect on memory, lists or session.
    std::vector<std::uint8_t> reply = handle(cmd);
    // A dropped reply still comes after the EV_CMD_PENDING it was announced with.
    const bool dropped = drops_.erase(code) != 0;
    // An unannounced drop ends here: nothing is added to the owed replies, and the other switches
    // armed for this code stay armed for its next command.
    if (dropped && !announced_.contains(code)) return {};
    if (auto it = refusals_.find(code); it != refusals_.end()) {
        reply = negative(it->second);
        refusals_.erase(it);
    }
    if (auto it = shortened_.find(code); it != shortened_.end()) {
        // The length can only shrink, and a refusal put in just above is cut as well. A length of
        // 0 empties the reply, so nothing is sent.
        reply.resize(std::min(reply.size(), it->second));
        shortened_.erase(it);
    }
    if (reply.empty()) return {};
    if (config_.pad_replies && reply.size() < config_.max_cto) reply.resize(config_.max_cto, 0);
    auto delay = reply_delay_;
    if (auto it = delays_.find(code); it != delays_.end()) {
        // A delay armed for this code replaces the general one; the two are not added.
        delay = it->second;
        delays_.erase(it);
    }
    std::vector<CanFrame> frames;
    XcpSlaveTiming timing{delay, std::chrono::milliseconds(0), released_codes_.erase(code) != 0, 0, std::nullopt};
    // Held until a SYNCH: the next one lets it go.
    if (auto it = synch_holds_.find(code); timing.held && it != synch_holds_.end()) {
        synch_release_ = it->second;
        synch_holds_.erase(it);
    }
    if (auto it = announced_.find(code); it != announced_.end()) {
        const auto [count, gap] = it->second;
        announced_.erase(it);
        for (std::size_t i = 0; i < count; ++i) frames.push_back(frame_of({0xFD, 0x05}));
        pending_events_sent_ += count;
        timing.first = timing.step = gap;
        // The reply follows the last event by one more gap, whatever delay was set before. With 2
        // events and a gap of 50 ms, the events go at 50 and 100 ms and the reply at 150 ms.
        delay = gap * static_cast<int>(count + 1);
        if (dropped) {
            // Only the events are scheduled, and no reply is entered as owed because none will
            // come.
            pending_timing_ = timing;
            return frames;
        }
        // A held reply: the events announcing it go at once all the same.
        if (timing.held) timing.at_once = count;
    }
    // Without a hold or a delay no schedule is left, which tells the back end to send at once if
    // nothing else is queued.
    if (timing.held || timing.first.count() > 0) pending_timing_ = timing;
    // Replies go out in order: a late one holds back those after it.
    owed_.push_back(timing.held ? std::chrono::steady_clock::time_point::max()
                                : std::max(now + delay, owed_.empty() ? now : owed_.back()));
    if (auto it = strays_.find(code); it != strays_.end()) {
        frames.push_back(frame_of(std::move(it->second)));
        strays_.erase(it);
    }
    if (config_.twin_before_replies) frames.push_back(twin_of(0xFF));
    std::optional<CanFrame> late_copy;
    // While passed is above 0 it is only counted down: the comma expression yields false, so this
    // answer goes out once. With passed at 2, the third command of the code is the first to be
    // copied.
    if (auto it = duplicated_.find(code); it != duplicated_.end() && (it->second.passed == 0 || (--it->second.passed, false))) {
        if (it->second.late.count() > 0) {
            late_copy = frame_of(reply);
            late_copy->timestamp_us = 0;  // stamped as it goes on the bus
            // The answer at once, the copy `late` behind it, and what follows as long again.
            if (!pending_timing_ && !timing.held && timing.first.count() == 0) pending_timing_ = XcpSlaveTiming{{}, it->second.late, false, 0, std::nullopt};
        } else {
            (it->second.lags_on_road ? lagging_ : frames).push_back(frame_of(reply));
        }
        // The entry goes away once its last copy is made; until then each further command of the
        // code is copied too.
        if (--it->second.times == 0) duplicated_.erase(it);
    }
    // An answer that already has a late copy gets no second one, and the lag counter stays where
    // it is.
    if (config_.copy_every_answer && !late_copy) {
        constexpr std::size_t kLags = 4;  // 0 to 3 ms
        // Successive copies lag 0, 1, 2, 3 and then 0 ms again. A lag of 0 asks for no schedule,
        // so such a copy goes straight behind its answer.
        const std::chrono::milliseconds lag(answers_copied_++ % kLags);
        late_copy = frame_of(reply);
        late_copy->timestamp_us = 0;
        if (lag.count() > 0 && !pending_timing_ && !timing.held && timing.first.count() == 0) pending_timing_ = XcpSlaveTiming{{}, lag, false, 0, std::nullopt};
    }
    frames.push_back(frame_of(std::move(reply)));
    if (late_copy) {
        // The size before the push is the index the copy is about to take: after a stray and the
        // answer it is 2. Setting this after the push would mark the wrong frame.
        if (pending_timing_) pending_timing_->copy = frames.size();
        frames.push_back(std::move(*late_copy));
    }
    if (config_.load_after_replies) {
        CanFrame load = new_can_frame(kLoadId, std::vector<std::uint8_t>(config_.fd ? 64 : 8, 0x55), config_.bus);
        load.is_fd = config_.fd;
        frames.push_back(std::move(load));
    }
    return frames;
}

std::vector<std::uint8_t> XcpSlave::handle(const std::vector<std::uint8_t>& cmd) {
    // Bytes the command doesn't have read as 0, so an UPLOAD without a count asks for 0 bytes and
    // gets an empty positive reply.
    const auto arg = [&](std::size_t i) -> std::uint8_t { return i < cmd.size() ? cmd[i] : 0; };
    // A slave with static lists knows none of the commands that build them (FREE_DAQ to ALLOC_ODT_ENTRY).
    if (config_.static_daq && cmd[0] >= 0xD3 && cmd[0] <= 0xD6) return negative(0x20);
    switch (cmd[0]) {
        case 0xFF: {  // CONNECT
            connected_ = true;
            std::vector<std::uint8_t> out = {0xFF, config_.resource, static_cast<std::uint8_t>(config_.big_endian ? 1 : 0),
                                             config_.max_cto};
            put16(out, config_.max_dto);
            out.push_back(0x01);
            out.push_back(0x01);
            return out;
        }
        case 0xFE:  // DISCONNECT
            connected_ = false;
            // The lists stop but keep their ODTs, entries and events, so a later session can start
            // them again; reset() is what discards them.
            for (auto& list : lists_) list.running = false;
            return positive({});
        case 0xFD: return positive({0, 0, 0, 0, 0, 0});  // GET_STATUS
        case 0xFC: return negative(config_.knows_synch ? 0x00 : 0x20);  // SYNCH: ERR_CMD_SYNCH, else ERR_CMD_UNKNOWN
        case 0xF6: mta_ = get32(cmd, 4); return positive({});
        case 0xF5:
        case 0xF4: {  // UPLOAD, SHORT_UPLOAD
            const std::uint8_t n = arg(1);
            // The positive code takes one byte of the reply, so a MAX_CTO of 8 allows at most 7
            // data bytes.
            if (n + 1u > config_.max_cto) return negative(0x22);  // the reply would not fit in MAX_CTO
            if (cmd[0] == 0xF4) mta_ = get32(cmd, 4);
            std::vector<std::uint8_t> out = {0xFF};
            for (std::uint8_t i = 0; i < n; ++i) {
                const auto b = byte_at(mta_ + i);
                if (!b) return negative(0x24);
                out.push_back(*b);
            }
            // The address moves on only after every byte was read, so successive UPLOADs continue
            // where the last one ended and a refused one leaves the address where it was.
            mta_ += n;
            return out;
        }
        case 0xF0: {  // DOWNLOAD
            const std::uint8_t n = arg(1);
            for (std::uint8_t i = 0; i < n; ++i) {
                // The write is skipped along with its checks, so even a write-protected address is
                // acknowledged and the address still moves on.
                if (lying_) continue;
                // Bytes stored before the refused one stay written, while the address does not
                // move.
                if (!store(mta_ + i, arg(2u + i))) return negative(0x23);
            }
            mta_ += n;
            return positive({});
        }
        case 0xDA: {  // GET_DAQ_PROCESSOR_INFO
            // DAQ_PROPERTIES bit 0: dynamic DAQ lists.
            std::vector<std::uint8_t> out = {0xFF, static_cast<std::uint8_t>(config_.static_daq ? 0x10 : 0x11)};
            put16(out, static_cast<std::uint16_t>(config_.min_daq + 6));
            // The reported count may differ from the number of configured events.
            // GET_DAQ_EVENT_INFO still checks against the real number, so a test can announce
            // channels that are then refused.
            put16(out, config_.reported_event_channels.value_or(static_cast<std::uint16_t>(config_.events.size())));
            out.push_back(config_.min_daq);
            out.push_back(config_.daq_key_byte);
            return out;
        }
        case 0xD9:
            return positive({config_.entry_granularity, config_.max_odt_entry_size, 1, config_.max_odt_entry_size, 0, 0, 0});
        case 0xD7: {  // GET_DAQ_EVENT_INFO
            const std::uint16_t channel = get16(cmd, 2);
            if (channel >= config_.events.size()) return negative(0x22);
            const auto& e = config_.events[channel];
            // Points the transfer address at the channel's name, so the UPLOADs that follow read
            // its text through byte_at.
            mta_ = kEventNameBase + channel * 0x100u;
            return positive({e.properties, e.max_daq_list, static_cast<std::uint8_t>(e.name.size()), e.cycle, e.unit, 0});
        }
        // The predefined lists stay; the dynamic ones are numbered after them.
        case 0xD6: lists_.resize(config_.min_daq); return positive({});
        // The count covers dynamic lists only: with 2 predefined lists, a request for 3 creates
        // lists 2 to 4. Lists that already exist keep their contents, and new ones start without
        // ODTs.
        case 0xD5: lists_.resize(config_.min_daq + get16(cmd, 2)); return positive({});
        case 0xD4: {
            const std::uint16_t list = get16(cmd, 2);
            if (list < config_.min_daq || list >= lists_.size()) return negative(0x22);
            // The list's earlier ODTs go, with their entries, so ALLOC_ODT_ENTRY has to come after
            // this.
            lists_[list].odts.assign(arg(4), Odt{});
            return positive({});
        }
        case 0xD3: {
            const std::uint16_t list = get16(cmd, 2);
            if (list < config_.min_daq || list >= lists_.size() || arg(4) >= lists_[list].odts.size()) return negative(0x22);
            // Fresh entries have size 0 and add no bytes to a sampled frame until WRITE_DAQ fills
            // them.
            lists_[list].odts[arg(4)].entries.assign(arg(5), Entry{});
            return positive({});
        }
        case 0xE2:
            ptr_list_ = get16(cmd, 2);
            ptr_odt_ = arg(4);
            ptr_entry_ = arg(5);
            // Refusing the predefined lists here is what keeps WRITE_DAQ from changing them, since
            // it writes wherever this pointer was set.
            if (ptr_list_ < config_.min_daq || ptr_list_ >= lists_.size() || ptr_odt_ >= lists_[ptr_list_].odts.size() ||
                ptr_entry_ >= lists_[ptr_list_].odts[ptr_odt_].entries.size()) {
                return negative(0x22);
            }
            return positive({});
        case 0xE1: {
            auto& entries = lists_[ptr_list_].odts[ptr_odt_].entries;
            // The pointer may stand one past the last entry after the final write; a further write
            // is refused until the pointer is set again.
            if (ptr_entry_ >= entries.size()) return negative(0x22);
            // The size must be above 0, within the limit and a multiple of the granularity: with a
            // granularity of 4, sizes 4 and 8 pass and 6 is refused. A granularity of 0 counts as
            // 1, which avoids dividing by zero.
            if (arg(2) == 0 || arg(2) > config_.max_odt_entry_size || arg(2) % std::max<std::uint8_t>(config_.entry_granularity, 1) != 0) {
                return negative(0x22);
            }
            // Each write moves to the next entry, so one SET_DAQ_PTR serves for filling a whole
            // ODT.
            entries[ptr_entry_++] = Entry{get32(cmd, 4), arg(2), arg(1)};
            return positive({});
        }
        case 0xE0: {
            const std::uint16_t list = get16(cmd, 2);
            if (list >= lists_.size()) return negative(0x22);
            lists_[list].event = get16(cmd, 4);
            return positive({});
        }
        case 0xDE: {
            const std::uint16_t number = get16(cmd, 2);
            if (number >= lists_.size()) return negative(0x22);
            // PIDs number the ODTs of all lists in a row. If the lists before this one have 1 and
            // 3 ODTs, it starts at 4; an offset of 254 makes that 258, which wraps to 2.
            std::size_t first = 0;
            for (std::uint16_t i = 0; i < number; ++i) first += lists_[i].odts.size();
            auto& list = lists_[number];
            list.first_pid = static_cast<std::uint8_t>(first + config_.first_pid_offset);
            // Mode 2 only marks the list; it starts with the others marked when the synchronous
            // start below arrives.
            if (arg(1) == 2) list.selected = true;
            if (arg(1) == 1) list.running = true;
            if (arg(1) == 0) list.running = false;
            return positive({list.first_pid});
        }
        case 0xDD:
            for (auto& list : lists_) {
                if (arg(1) == 0) list.running = false;
                if (arg(1) == 1 && list.selected) list.running = true;
                if (arg(1) == 2 && list.selected) list.running = false;
                // The marks are cleared whatever the mode, so each synchronous start or stop needs
                // its lists selected again.
                list.selected = false;
            }
            return positive({});
        default: return negative(0x20);
    }
}

std::vector<CanFrame> XcpSlave::sample_event(std::uint16_t channel, std::uint64_t timestamp_us) {
    std::lock_guard lock(mutex_);
    std::vector<CanFrame> frames;
    if (silent_) return frames;
    for (const auto& list : lists_) {
        if (!list.running || list.event != channel) continue;
        for (std::size_t o = 0; o < list.odts.size(); ++o) {
            // PIDs count up from the value fixed when the list was last started, selected or
            // stopped, and wrap at 256 too.
            std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(list.first_pid + o)};
            for (const auto& entry : list.odts[o].entries) {
                if (entry.bit_offset != 0xFF) {
                    // One bit of the element, in the slave's byte order, sent as 0 or 1.
                    std::uint64_t element = 0;
                    for (std::uint8_t i = 0; i < entry.size; ++i) {
                        // An address that can't be read counts as 0, so the frame keeps its
                        // layout.
                        const std::uint64_t b = byte_at(entry.address + i).value_or(0);
                        element |= b << (8 * (config_.big_endian ? entry.size - 1 - i : i));
                    }
                    // For a 2-byte little-endian element 00 04 and bit offset 10, the element is
                    // 0x0400 and the byte sent is 1.
                    bytes.push_back(static_cast<std::uint8_t>((element >> entry.bit_offset) & 1u));
                    continue;
                }
                for (std::uint8_t i = 0; i < entry.size; ++i) bytes.push_back(byte_at(entry.address + i).value_or(0));
            }
            CanFrame frame = frame_of(std::move(bytes));
            // The caller's time replaces any stamp from frame_of, so all frames of one event share
            // it.
            frame.timestamp_us = timestamp_us;
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

void XcpSlave::delay_next(std::uint8_t command, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // Arming the same code again before it is used replaces the value; the switches do not queue
    // up.
    delays_[command] = delay;
}
void XcpSlave::hold_next_until_another_command(std::uint8_t command) {
    std::lock_guard lock(mutex_);
    held_codes_.insert(command);
}
void XcpSlave::drop_next(std::uint8_t command) {
    std::lock_guard lock(mutex_);
    drops_[command] = true;
}
void XcpSlave::shorten_next(std::uint8_t command, std::size_t length) {
    std::lock_guard lock(mutex_);
    shortened_[command] = length;
}
void XcpSlave::refuse_next(std::uint8_t command, std::uint8_t error_code) {
    std::lock_guard lock(mutex_);
    refusals_[command] = error_code;
}
void XcpSlave::announce_pending_next(std::uint8_t command, std::size_t count, std::chrono::milliseconds gap) {
    std::lock_guard lock(mutex_);
    announced_[command] = {count, gap};
}
void XcpSlave::hold_next_until_released(std::uint8_t command) {
    std::lock_guard lock(mutex_);
    released_codes_.insert(command);
}
void XcpSlave::stray_before_next(std::uint8_t command, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    strays_[command] = std::move(bytes);
}
void XcpSlave::duplicate_next(std::uint8_t command, bool lags_on_road, std::size_t passed, std::chrono::milliseconds late,
                              std::size_t times) {
    std::lock_guard lock(mutex_);
    duplicated_[command] = Duplicate{lags_on_road, passed, late, times};
}
void XcpSlave::set_copy_every_answer(bool copy) {
    std::lock_guard lock(mutex_);
    config_.copy_every_answer = copy;
}
std::size_t XcpSlave::answers_copied() {
    std::lock_guard lock(mutex_);
    return answers_copied_;
}
void XcpSlave::stamp_capture_times(std::chrono::steady_clock::time_point origin) {
    std::lock_guard lock(mutex_);
    capture_origin_ = origin;
}
void XcpSlave::hold_next_until_synch(std::uint8_t command, std::chrono::milliseconds after) {
    std::lock_guard lock(mutex_);
    // The code is also entered among the replies held until released, because that is what makes
    // answer() mark the reply as held. A release by the test therefore frees it as well.
    released_codes_.insert(command);
    synch_holds_[command] = after;
}
std::optional<std::chrono::milliseconds> XcpSlave::take_synch_release(const CanFrame& frame) {
    std::lock_guard lock(mutex_);
    if (frame.id != config_.cro_id || frame.data().empty() || frame.data()[0] != 0xFC) return std::nullopt;
    // Taking the value empties it, so one SYNCH releases the replies and later ones do nothing
    // until the switch is armed and used again.
    return std::exchange(synch_release_, std::nullopt);
}
void XcpSlave::held_replies_released(std::chrono::milliseconds after) {
    std::lock_guard lock(mutex_);
    const auto at = std::chrono::steady_clock::now() + after;
    // Held replies are entered with the latest possible time, and this brings them down to the
    // release time. Applying the same upper bound to all keeps the queue in ascending order, which
    // on_frame relies on when it drops from the front.
    for (auto& due : owed_) due = std::min(due, at);
}
void XcpSlave::reset() {
    // Only the session, the lists and a reply waiting for the next command are lost. Memory, armed
    // switches and the record of received commands survive.
    std::lock_guard lock(mutex_);
    connected_ = false;
    lists_.assign(config_.min_daq, List{{Odt{}}, 0, false, false, 0});
    held_.clear();
}
void XcpSlave::set_silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}
void XcpSlave::set_reply_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    reply_delay_ = delay;
}
void XcpSlave::set_lying(bool lying) {
    std::lock_guard lock(mutex_);
    lying_ = lying;
}

void XcpSlave::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (auto& region : config_.regions) {
            const std::uint32_t at = address + static_cast<std::uint32_t>(i);
            // The writable flag is not checked, so a test can change protected memory. Bytes
            // outside every region are dropped, and where regions overlap each of them gets the
            // byte.
            if (at >= region.base && at - region.base < region.bytes.size()) region.bytes[at - region.base] = bytes[i];
        }
    }
}

std::vector<std::uint8_t> XcpSlave::read_memory(std::uint32_t address, std::size_t size) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < size; ++i) out.push_back(byte_at(address + static_cast<std::uint32_t>(i)).value_or(0));
    return out;
}

std::vector<std::vector<std::uint8_t>> XcpSlave::received_commands() {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t XcpSlave::received_count(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(received_, [&](const auto& command) { return command[0] == code; }));
}

std::size_t XcpSlave::most_outstanding() {
    std::lock_guard lock(mutex_);
    return most_outstanding_;
}

bool XcpSlave::copy_on_road() {
    std::lock_guard lock(mutex_);
    return !lagging_.empty();
}

void XcpSlave::count_outstanding_afresh() {
    std::lock_guard lock(mutex_);
    // Replies still owed stay in their queue, so the next command counts them again.
    most_outstanding_ = 0;
}

bool XcpSlave::daq_running() {
    std::lock_guard lock(mutex_);
    return std::any_of(lists_.begin(), lists_.end(), [](const List& l) { return l.running; });
}

std::vector<std::uint16_t> XcpSlave::running_channels() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint16_t> out;
    for (const auto& list : lists_) {
        // Each channel is listed once, in the order of the first running list that uses it.
        if (list.running && std::find(out.begin(), out.end(), list.event) == out.end()) out.push_back(list.event);
    }
    return out;
}

std::optional<XcpSlaveTiming> XcpSlave::take_timing() {
    std::lock_guard lock(mutex_);
    // The schedule belongs to the frames of the last on_frame call and must be taken right after
    // it; left in place, it would be applied to the next command's frames.
    return std::exchange(pending_timing_, std::nullopt);
}

std::size_t XcpSlave::pending_events_sent() {
    std::lock_guard lock(mutex_);
    return pending_events_sent_;
}

std::expected<void, std::string> XcpSlaveBackend::open(FrameSender frames) {
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
    // The threads need the lock held here, so they begin their work only once this call has
    // returned.
    late_thread_ = std::jthread([this](std::stop_token stop) { deliver_late(stop); });
    if (slave_->config().twin_during_daq) twin_thread_ = std::jthread([this](std::stop_token stop) { send_twins(stop); });
    return {};
}

std::expected<void, std::string> XcpSlaveBackend::transmit(const CanFrame& frame) {
    std::lock_guard lock(mutex_);
    // A failing transmit neither records the frame nor lets the slave see it.
    if (transmit_error_) return std::unexpected(*transmit_error_);
    transmitted_.push_back(frame);
    if (second_ecu_ && frame.id == second_ecu_->config().cro_id) {
        for (auto& reply : second_ecu_->on_frame(frame)) {
            if (frames_) put_on_bus(std::move(reply));
        }
        return {};
    }
    auto replies = slave_->on_frame(frame);
    // Taken before the early returns below, so no schedule is left over for the next command.
    const auto timing = slave_->take_timing();
    // A SYNCH may let held replies go, once its own answer is on its way.
    const auto synch_release = slave_->take_synch_release(frame);
    // The release sits in a destructor so that it happens on every way out, after the SYNCH's
    // answer was sent or queued. It is declared after the lock and so runs while the lock is still
    // held.
    const struct ReleaseAfter {
        XcpSlaveBackend& backend;
        const std::optional<std::chrono::milliseconds>& after;
        ~ReleaseAfter() {
            if (after) backend.release_held_locked(*after);
        }
    } release_after{*this, synch_release};
    if (replies.empty() || !frames_) return {};
    const bool overtakes = slave_->config().synch_overtakes && !frame.data().empty() && frame.data()[0] == 0xFC;
    // Even a reply without a delay has to queue when others are waiting, or it would overtake
    // them.
    if ((!timing && late_.empty()) || overtakes) {
        for (auto& reply : replies) put_on_bus(std::move(reply));
        return {};
    }
    const XcpSlaveTiming when = timing.value_or(XcpSlaveTiming{});
    const auto now = std::chrono::steady_clock::now();
    // Frames after the first at_once ones are spaced from here: with first and step both 50 ms,
    // three frames are due 50, 100 and 150 ms from now.
    auto due = now + when.first;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (i < when.at_once && late_.empty()) {
            put_on_bus(std::move(replies[i]));
            continue;
        }
        if (i < when.at_once) {
            // With frames already waiting, at once means right behind the last of them.
            late_.push_back(Late{std::max(now, late_.back().due), std::move(replies[i]), false});
            continue;
        }
        // A due time is never earlier than the one ahead, so the delivery thread only has to look
        // at the front.
        if (!late_.empty()) due = std::max(due, late_.back().due);
        late_.push_back(Late{due, std::move(replies[i]), when.held, when.copy == i});
        due += when.step;
    }
    late_ready_.notify_all();
    return {};
}

void XcpSlaveBackend::stamp_capture_times(std::chrono::steady_clock::time_point origin) {
    slave_->stamp_capture_times(origin);
    std::lock_guard lock(mutex_);
    capture_origin_ = origin;
}

void XcpSlaveBackend::put_on_bus(CanFrame frame) {
    // The slave's frames carry their time from when it sent them; another node's get theirs here.
    if (capture_origin_ && frame.timestamp_us == 0) {
        frame.timestamp_us = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *capture_origin_).count());
    }
    // The caller holds the lock and has checked that a sender is set. The sender runs under that
    // lock, so it must not call back into this back end on the same thread: the mutex is not
    // recursive.
    frames_->send(std::move(frame));
    ++frames_on_bus_;
}

void XcpSlaveBackend::release_held() {
    std::lock_guard lock(mutex_);
    release_held_locked(std::chrono::milliseconds(0));
}

void XcpSlaveBackend::release_held_locked(std::chrono::milliseconds after) {
    slave_->held_replies_released(after);
    const auto at = std::chrono::steady_clock::now() + after;
    for (auto& late : late_) {
        if (!late.held) continue;
        late.held = false;
        // A reply whose own delay runs past the release time keeps it; the release only lifts the
        // hold.
        late.due = std::max(late.due, at);
    }
    late_ready_.notify_all();
}

std::size_t XcpSlaveBackend::held_count() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(late_, [](const Late& late) { return late.held; }));
}

std::uint64_t XcpSlaveBackend::hurry_copies() {
    std::lock_guard lock(mutex_);
    const auto last_copy = std::find_if(late_.rbegin(), late_.rend(), [](const Late& late) { return late.copy; });
    // Counted from the reverse iterator to the end, this is the number of frames up to and
    // including the last copy, or 0 without one. With a copy at index 2 of 5, it is 3.
    const auto through = static_cast<std::size_t>(std::distance(last_copy, late_.rend()));
    const auto now = std::chrono::steady_clock::now();
    // Sends everything through the last copy whatever its due time, then goes on only while the
    // front is already due. A held frame at the front ends the loop in either case.
    for (std::size_t gone = 0; !late_.empty() && !late_.front().held && (gone < through || late_.front().due <= now); ++gone) {
        if (frames_) put_on_bus(std::move(late_.front().frame));
        late_.pop_front();
    }
    late_ready_.notify_all();
    return frames_on_bus_;
}

void XcpSlaveBackend::add_ecu(std::shared_ptr<XcpSlave> ecu) {
    std::lock_guard lock(mutex_);
    second_ecu_ = std::move(ecu);
}

void XcpSlaveBackend::deliver_late(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (late_.empty()) {
            late_ready_.wait(lock, stop, [&] { return !late_.empty(); });
            continue;
        }
        if (late_.front().held) {
            // A held front blocks everything behind it, due or not, until it is released or taken
            // from the queue.
            late_ready_.wait(lock, stop, [&] { return late_.empty() || !late_.front().held; });
            continue;
        }
        // The due time is copied because the wait gives up the lock, and hurry_copies may remove
        // the front frame meanwhile.
        const auto due = late_.front().due;
        if (std::chrono::steady_clock::now() < due) {
            late_ready_.wait_until(lock, stop, due, [] { return false; });
            continue;
        }
        if (frames_) put_on_bus(std::move(late_.front().frame));
        late_.pop_front();
    }
}

void XcpSlaveBackend::send_twins(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // The condition is never true, so this sleeps for the full period and ends early only when
        // a stop is requested.
        twin_wait_.wait_for(lock, stop, kTwinPeriod, [] { return false; });
        lock.unlock();
        auto twin = slave_->daq_twin();
        lock.lock();
        // The lock was given up while asking the slave, so the sender and the stop request are
        // checked again.
        if (twin && frames_ && !stop.stop_requested()) {
            put_on_bus(std::move(*twin));
            ++twins_sent_;
        }
    }
}

std::size_t XcpSlaveBackend::twins_sent() {
    std::lock_guard lock(mutex_);
    return twins_sent_;
}

void XcpSlaveBackend::close() {
    // The threads are joined before the lock is taken, since they need it to finish and would
    // otherwise never end. The joinable check lets the destructor call this again after an
    // explicit close.
    for (std::jthread* thread : {&late_thread_, &twin_thread_}) {
        if (thread->joinable()) {
            thread->request_stop();
            thread->join();
        }
    }
    std::lock_guard lock(mutex_);
    // Replies still waiting, held ones included, are discarded and never reach the bus.
    late_.clear();
    frames_.reset();
}

std::size_t XcpSlaveBackend::pump(std::uint16_t channel, std::uint64_t timestamp_us) {
    auto frames = slave_->sample_event(channel, timestamp_us);
    std::lock_guard lock(mutex_);
    if (!frames_) return 0;
    // These frames go straight to the bus and may pass replies still waiting in the queue. The
    // vector keeps its size after its frames are moved out, so the count returned is right.
    for (auto& frame : frames) put_on_bus(std::move(frame));
    return frames.size();
}

void XcpSlaveBackend::inject(CanFrame frame) {
    std::lock_guard lock(mutex_);
    if (frames_) put_on_bus(std::move(frame));
}

std::vector<CanFrame> XcpSlaveBackend::transmitted() {
    std::lock_guard lock(mutex_);
    return transmitted_;
}

void XcpSlaveBackend::fail_transmit(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // The error stays in force for every later transmit until this is called with no value.
    transmit_error_ = std::move(error);
}

}  // namespace narvo::testing
