#include "unpack/PpmModel.h"

const uint8_t PpmModel::escapeExponent[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

static const uint16_t initBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

PpmModel::PpmModel() {
  memset(charMask, 0, sizeof(charMask));
  memset(binaryFreqs, 0, sizeof(binaryFreqs));
  memset(estimators, 0, sizeof(estimators));
  dummyEstimator = EscapeEstimator{0, periodBits, 0};
  statsToBinIndex[0] = 0;
  statsToBinIndex[1] = 2;
  memset(statsToBinIndex + 2, 4, 9);
  memset(statsToBinIndex + 11, 6, 256 - 11);
  int i = 0;
  for (; i < 3; i++)
    statsToEstimator[i] = uint8_t(i);
  for (int m = i, k = 1, step = 1; i < 256; i++) {
    statsToEstimator[i] = uint8_t(m);
    if (--k == 0) {
      k = ++step;
      m++;
    }
  }
  memset(highBitFlag, 0, 0x40);
  memset(highBitFlag + 0x40, 0x08, 0x100 - 0x40);
}

void PpmModel::startModel(int order) {
  escapeStamp = 1;
  maxOrder = order;
  restart();
  dummyEstimator.shift = periodBits;
}

// The heap holds at least 1 MiB, so the root context and its 128 units
// always fit right after a reset.
void PpmModel::restart() {
  memset(charMask, 0, sizeof(charMask));
  mem.reset();
  initRunLength = -(maxOrder < 12 ? maxOrder : 12) - 1;
  uint32_t c = mem.allocContext();
  context = topContext = c;
  mem.put32(c + 8, 0);
  orderFall = maxOrder;
  setSymbolCount(c, 256);
  setFreqSum(c, 257);
  uint32_t s = mem.allocUnits(256 / 2);
  setStates(c, s);
  found = s;
  for (uint32_t i = 0; i < 256; i++) {
    at(s + 6 * i)[0] = uint8_t(i);
    at(s + 6 * i)[1] = 1;
    setSuccessor(s + 6 * i, 0);
  }
  runLength = initRunLength;
  prevSuccess = 0;
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int m = 0; m < 64; m += 8)
        binaryFreqs[i][k + m] = uint16_t(binScale - initBinEscape[k] / (i + 2));
  for (int i = 0; i < 25; i++)
    for (int k = 0; k < 16; k++)
      estimators[i][k].init(5 * i + 10);
}

void PpmModel::afterSymbol() {
  uint32_t next = successor(found);
  if (orderFall == 0 && next > mem.textPos) {
    context = topContext = next;
    return;
  }
  updateModel();
  if (escapeStamp == 0) {
    escapeStamp = 1;
    memset(charMask, 0, sizeof(charMask));
  }
}

// Halves the frequencies of context `c` after `found` overflowed, keeping the
// states sorted by descending frequency; drops states that reach 0, turning
// the context into a binary one when a single state remains.
void PpmModel::rescale(uint32_t c) {
  int oldCount = int(symbolCount(c));
  uint32_t first = states(c);
  for (uint32_t p = found; p != first; p -= 6)
    swapStates(p, p - 6);
  setFreq(first, freq(first) + 4);
  setFreqSum(c, freqSum(c) + 4);
  int escFreq = int(freqSum(c)) - freq(first);
  int adder = orderFall != 0;
  setFreq(first, (freq(first) + adder) >> 1);
  uint32_t sum = freq(first);
  uint32_t p = first;
  for (int i = oldCount - 1; i > 0; i--) {
    p += 6;
    escFreq -= freq(p);
    setFreq(p, (freq(p) + adder) >> 1);
    sum += freq(p);
    if (freq(p) > freq(p - 6)) {
      StateValue moved = loadState(p);
      uint32_t q = p;
      do {
        memmove(at(q), at(q - 6), 6);
        q -= 6;
      } while (q != first && moved.bytes[1] > freq(q - 6));
      storeState(q, moved);
    }
  }
  setFreqSum(c, sum);
  if (freq(p) == 0) {
    int zeros = 0;
    do {
      zeros++;
      p -= 6;
    } while (freq(p) == 0);
    escFreq += zeros;
    setSymbolCount(c, uint32_t(oldCount - zeros));
    if (oldCount - zeros == 1) {
      StateValue only = loadState(first);
      do {
        only.bytes[1] = uint8_t(only.bytes[1] - (only.bytes[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      mem.freeUnits(first, uint32_t(oldCount + 1) >> 1);
      found = oneState(c);
      storeState(found, only);
      return;
    }
  }
  escFreq -= escFreq >> 1;
  setFreqSum(c, freqSum(c) + uint32_t(escFreq));
  uint32_t n0 = uint32_t(oldCount + 1) >> 1, n1 = (symbolCount(c) + 1) >> 1;
  if (n0 != n1)
    setStates(c, mem.shrinkUnits(first, n0, n1));
  found = states(c);
}

// Builds the chain of one-state contexts for the symbol just coded, from the
// longest context down to the first one whose state already leads to a
// context. `p1` is the state of the symbol in context.suffix when the caller
// has found it. Returns 0 when memory runs out or the chain cannot be built.
uint32_t PpmModel::createSuccessors(bool skip, uint32_t p1) {
  uint32_t pc = context;
  uint32_t upBranch = successor(found);
  uint8_t sym = symbol(found);
  uint32_t chain[maxOrderLimit + 2];
  int n = 0;
  uint32_t p;
  if (!skip) {
    chain[n++] = found;
    if (!suffix(pc))
      goto chainDone;
  }
  if (p1) {
    p = p1;
    pc = suffix(pc);
    goto haveState;
  }
  do {
    pc = suffix(pc);
    if (!validContext(pc))
      return 0;
    if (symbolCount(pc) != 1) {
      uint32_t count = symbolCount(pc);
      p = states(pc);
      if (!validStates(p, count))
        return 0;
      uint32_t i = 0;
      while (symbol(p) != sym) {
        if (++i >= count)
          return 0;
        p += 6;
      }
    } else {
      p = oneState(pc);
    }
  haveState:
    if (successor(p) != upBranch) {
      pc = successor(p);
      break;
    }
    if (n >= maxOrderLimit + 1)
      return 0;
    chain[n++] = p;
  } while (suffix(pc));
chainDone:
  if (n == 0)
    return pc;
  // upBranch is a position in the text area: the symbol that followed.
  if (upBranch < mem.heapStart || upBranch >= mem.unitsStart)
    return 0;
  if (pc < mem.heapStart || pc > mem.heapEnd)
    return 0;
  {
    uint8_t upSymbol = at(upBranch)[0];
    uint32_t upSuccessor = upBranch + 1;
    uint32_t upFreq;
    if (symbolCount(pc) != 1) {
      if (pc <= mem.textPos)
        return 0;
      uint32_t count = symbolCount(pc);
      p = states(pc);
      if (!validStates(p, count))
        return 0;
      uint32_t i = 0;
      while (symbol(p) != upSymbol) {
        if (++i >= count)
          return 0;
        p += 6;
      }
      uint32_t cf = freq(p) - 1u;
      uint32_t s0 = freqSum(pc) - count - cf;
      if (2 * cf > s0 && s0 == 0)
        return 0; // only an inconsistent context gets here
      if (2 * cf <= s0)
        upFreq = 1 + (5 * cf > s0);
      else
        upFreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    } else {
      upFreq = freq(oneState(pc));
    }
    do {
      uint32_t c = mem.allocContext();
      if (!c)
        return 0;
      setSymbolCount(c, 1);
      uint32_t s = oneState(c);
      at(s)[0] = upSymbol;
      at(s)[1] = uint8_t(upFreq);
      setSuccessor(s, upSuccessor);
      mem.put32(c + 8, pc);
      setSuccessor(chain[--n], c);
      pc = c;
    } while (n);
  }
  return pc;
}

// Updates the model after `found` was coded in `context`: raises the symbol
// in the suffix, creates or follows the successor context, and adds the
// symbol to every longer context that escaped to `context`.
void PpmModel::updateModel() {
  uint8_t fsSymbol = symbol(found);
  uint32_t fsFreq = freq(found);
  uint32_t fsSuccessor = successor(found);
  uint32_t p = 0;
  uint32_t pc = suffix(context);
  uint32_t successorRef;
  uint32_t s0, ns;
  if (fsFreq < uint32_t(maxFreq / 4) && pc) {
    if (!validContext(pc))
      goto restartModel;
    if (symbolCount(pc) != 1) {
      uint32_t count = symbolCount(pc);
      p = states(pc);
      if (!validStates(p, count))
        goto restartModel;
      if (symbol(p) != fsSymbol) {
        uint32_t i = 0;
        do {
          if (++i >= count)
            goto restartModel;
          p += 6;
        } while (symbol(p) != fsSymbol);
        if (freq(p) >= freq(p - 6)) {
          swapStates(p, p - 6);
          p -= 6;
        }
      }
      if (freq(p) < uint32_t(maxFreq - 9)) {
        setFreq(p, freq(p) + 2);
        setFreqSum(pc, freqSum(pc) + 2);
      }
    } else {
      p = oneState(pc);
      if (freq(p) < 32)
        setFreq(p, freq(p) + 1);
    }
  }
  if (orderFall == 0) {
    uint32_t next = createSuccessors(true, p);
    setSuccessor(found, next);
    context = topContext = next;
    if (!next)
      goto restartModel;
    return;
  }
  at(mem.textPos)[0] = fsSymbol;
  mem.textPos++;
  successorRef = mem.textPos;
  if (mem.textPos >= mem.fakeUnitsStart)
    goto restartModel;
  if (fsSuccessor) {
    if (fsSuccessor <= mem.textPos) {
      fsSuccessor = createSuccessors(false, p);
      if (!fsSuccessor)
        goto restartModel;
    }
    if (--orderFall == 0) {
      successorRef = fsSuccessor;
      mem.textPos -= (topContext != context);
    }
  } else {
    setSuccessor(found, successorRef);
    fsSuccessor = context;
  }
  ns = symbolCount(context);
  s0 = freqSum(context) - ns - (fsFreq - 1);
  for (pc = topContext; pc != context; pc = suffix(pc)) {
    if (!validContext(pc))
      goto restartModel;
    uint32_t ns1 = symbolCount(pc);
    if (ns1 != 1) {
      if (!validStates(states(pc), ns1) || ns1 >= 256)
        goto restartModel;
      if ((ns1 & 1) == 0) {
        uint32_t grown = mem.expandUnits(states(pc), ns1 >> 1);
        if (!grown)
          goto restartModel;
        setStates(pc, grown);
      }
      uint32_t sum = freqSum(pc);
      sum += (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sum <= 8 * ns1));
      setFreqSum(pc, sum);
    } else {
      uint32_t s = mem.allocUnits(1);
      if (!s)
        goto restartModel;
      storeState(s, loadState(oneState(pc)));
      setStates(pc, s);
      if (freq(s) < uint32_t(maxFreq / 4 - 1))
        setFreq(s, freq(s) * 2u);
      else
        setFreq(s, maxFreq - 4);
      setFreqSum(pc, freq(s) + initEscape + (ns > 3));
    }
    uint32_t sum = freqSum(pc);
    uint32_t cf = 2 * fsFreq * (sum + 6);
    uint32_t sf = s0 + sum;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      setFreqSum(pc, sum + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      setFreqSum(pc, sum + cf);
    }
    uint32_t s = states(pc) + 6 * ns1;
    setSuccessor(s, successorRef);
    at(s)[0] = fsSymbol;
    at(s)[1] = uint8_t(cf);
    setSymbolCount(pc, ns1 + 1);
  }
  context = topContext = fsSuccessor;
  return;
restartModel:
  restart();
  escapeStamp = 0;
}
