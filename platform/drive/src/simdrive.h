// The simulated QX-T7 drive: the vendor command set over a card image.
//
// One mutex per drive guards everything below; every command runs whole under it. State that a
// card or drive keeps (write protection, label, long operations in progress, firmware download,
// fault script: CardImage and DriveState) lives in card.json and is saved when a command changes
// it; a change that cannot be saved is reported (the command answers kInternalFailure, the
// SimulatedDrive calls return false). What the host last told the drive (clock, host
// information) and the open files and listing live in memory only. Commands are answered at
// once: time-outs come only from the fault script.
//
// The commands are spread by concern: simdrive.cpp (the drive, its card and fault script, the
// dispatch), simdrive_queries.cpp (identity, media information, last error, clock and host),
// simdrive_files.cpp (files and listings), simdrive_operations.cpp (card control, format,
// firmware, long operations).
#pragma once

#include "cardfiles.h"
#include "cardimage.h"
#include "drivestate.h"
#include "qxdrive.h"
#include "qxt7.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace qx::drive {

class SimDrive final : public SimulatedDrive {
public:
    explicit SimDrive(const std::string& dir);
    ~SimDrive() override;

    std::string name() const override { return "sim:" + m_card.dir; }
    std::string cardDir() const override { return m_card.dir; }
    Result execute(const Command& cmd) override;

    bool insertCard() override { return changeCard(true); }
    bool removeCard() override { return changeCard(false); }
    bool cardInserted() const override;
    void setMediaChangeHandler(std::function<void(bool)> handler) override;
    bool addFault(const Fault& fault) override;
    bool clearFaults() override;
    std::vector<Fault> faults() const override;
    bool setBusyPolls(LongOperation op, uint32_t polls) override;
    HostState hostState() const override;

private:
    // One command's answer under construction.
    struct Answer {
        const Command& cmd;
        Result result;

        bool canReceive() const { return cmd.direction == Direction::FromDevice && cmd.data; }
        // Moves `bytes` (at most the buffer's length) to the host.
        void dataIn(const uint8_t* bytes, size_t n);
        void check(const t7::Sense& s, const uint8_t* info = nullptr);
        // The parameter data sent with the command: at most `declared` bytes of the buffer.
        const uint8_t* parameters(size_t declared, size_t& n) const;
    };

    struct OpenFile {
        int fd = -1;
        uint64_t position = 0;
    };

    // Card and state (simdrive.cpp).
    bool save();
    bool saved(Answer& a);
    void closeAll();
    bool changeCard(bool inserted);
    void setInserted(bool inserted);
    bool supportedCard() const;
    uint8_t writeProtectFlags() const;
    uint8_t mediaStatus() const;
    bool busyWith(LongOperation op) const { return m_state.busy && m_state.busy->operation == op; }
    bool scriptedFault(uint8_t opcode, Answer& a);
    static void craftedEntry(const Fault& f, Answer& a);
    bool needCard(Answer& a, bool mayBeBusy = false);
    bool needFileSystem(Answer& a);
    bool pathParameter(const uint8_t* cdb, Answer& a, std::string& path);
    static t7::Sense fileError(CardFiles::Error e);
    void dispatch(const uint8_t* c, Answer& a);

    // simdrive_queries.cpp
    void testUnitReady(Answer& a);
    void inquiry(const uint8_t* c, Answer& a);
    void modeSense(const uint8_t* c, Answer& a);
    void mediaInfo(const uint8_t* c, Answer& a);
    void lastError(Answer& a);
    void timeOrMaintenance(const uint8_t* c, Answer& a);
    void hostInfo(const uint8_t* c, Answer& a);

    // simdrive_files.cpp
    void fileOpen(const uint8_t* c, Answer& a);
    void fileClose(const uint8_t* c, Answer& a);
    void logicalSeek(const uint8_t* c, Answer& a);
    void fileRead(const uint8_t* c, Answer& a);
    void listOpen(const uint8_t* c, Answer& a);
    void listRead(const uint8_t* c, Answer& a);

    // simdrive_operations.cpp
    void cardControl(const uint8_t* c, Answer& a);
    void format(const uint8_t* c, Answer& a);
    void writeBuffer(const uint8_t* c, Answer& a);
    void startOperation(LongOperation op, const std::string& label = "");
    // One poll of a long operation: true while it is still busy (a busy poll used up).
    bool pollOperation();
    void completeOperation();

    mutable std::mutex m_mutex;
    CardImage m_card;
    DriveState m_state;          // card.json's "drive" object, typed; written back by save()
    CardFiles m_files;
    HostState m_host;
    std::map<uint8_t, OpenFile> m_open;
    std::vector<CardFiles::Entry> m_listing;
    std::optional<uint32_t> m_shortRead;  // bytes the running FILE_READ moves at most (script)
    bool m_listOpen = false;
    size_t m_listNext = 0;
    bool m_mediaChanged = false;
    // A card's firmware apply dropped when its card was taken out: its polls answer "no card"
    // until the card is back, then once "sequence error" (nothing is applied).
    bool m_cardApplyDropped = false;
    std::function<void(bool)> m_onMediaChange;
};

} // namespace qx::drive
