// Length arithmetic and the event sequences of whole items, packs and local sets.
#pragma once

#include <utility>
#include <vector>

#include "KLVAPI/KLVHandler.h"

class KLVCoder {
public:
    // 1 for form 1, else (form & 0x7F) + 1; asserts "valid BER length form".
    static unsigned char getBERLengthOctets(unsigned char form);
    static unsigned char getTagOctets(KLVHandler::TagType type);
    static unsigned char getFixedLengthOctets(KLVHandler::LengthType type);
    static unsigned char getLengthOctets(KLVHandler::LengthType type, unsigned char form);

    // The form argument of these must equal the BER form in force on the handler chain.
    static void codeIndividualItem(KLVHandler& handler, const KLVKey& key, const unsigned char* data,
                                   unsigned long long length, unsigned char form);
    static void codeFixedLengthPack(KLVHandler& handler, const KLVKey& key, const std::vector<unsigned char>& value,
                                    unsigned char form);
    static void codeVariableLengthPack(KLVHandler& handler, const KLVKey& key,
                                       const std::vector<std::vector<unsigned char>>& items, unsigned char form);
    static void codeLocalSet(KLVHandler& handler, const KLVKey& key,
                             const std::vector<std::pair<unsigned, std::vector<unsigned char>>>& items,
                             unsigned char form);
};
