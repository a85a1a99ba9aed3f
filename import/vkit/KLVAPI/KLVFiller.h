// Marks a stretch of the stream (a filled item) and, when it ends, writes one fill item so that
// the stretch ends on a multiple of an alignment (fill type 0) or is exactly a padded length
// (fill type 1). Fill items go straight to the next handler.
#pragma once

#include "KLVAPI/KLVFilter.h"

class KLVFiller : public DullKLVFilter {
public:
    enum FillType { ALIGN = 0, PAD = 1 };

    KLVFiller() = default;
    explicit KLVFiller(KLVHandler& next) : DullKLVFilter(next) {}

    // Stores the locator; unlike the plain filter it does not pass it on.
    void setLocator(const Locator& locator) override { m_locator = &locator; }
    // Forgets the locator, then passes the event on.
    void endStream() override;
    // Passes the form on and keeps it for its own fill items.
    void changeBERLengthForm(unsigned char form) override;

    virtual const Locator* getLocator() const;
    virtual void setFill(FillType type, unsigned long long alignment, unsigned long long paddedLength);
    virtual FillType getFillType() const { return m_fillType; }
    virtual unsigned long long getAlignment() const { return m_alignment; }
    virtual unsigned long long getPaddedLength() const { return m_paddedLength; }
    virtual void startFilledItem();
    virtual void endFilledItem();

    // One fill item of the given value length on handler, after setting its BER form.
    static void codeFill(KLVHandler& handler, unsigned long long length, unsigned char form);
    // Takes the current position as the start, without the checks of startFilledItem.
    void start();

private:
    static void writeFill(KLVHandler& handler, unsigned long long length, unsigned char form);
    void align();
    void pad();
    unsigned long long distance() const;

    const Locator* m_locator = nullptr;
    unsigned char m_berLengthForm = 0x80;
    FillType m_fillType = ALIGN;
    unsigned long long m_alignment = 0;
    unsigned long long m_paddedLength = 0;
    std::streampos m_startPosition = 0;
    bool m_inFilledItem = false;
};

// A filler whose filled item is the whole stream: the fill is the stream's last item.
class KLVStreamPadder : public KLVFiller {
public:
    KLVStreamPadder() = default;
    explicit KLVStreamPadder(KLVHandler& next) : KLVFiller(next) {}

    void startStream(bool unbufferedAndAccurate) override;
    void endStream() override;
};
