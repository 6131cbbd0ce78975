/*
 * Sets up and updates the context model. The constructor fills the lookup tables, and startModel
 * and restart rebuild the order-0 root and the adaptive counters. After each coded symbol,
 * afterSymbol either steps straight into an existing successor context or calls updateModel.
 * updateModel raises the symbol in the suffix, builds missing successor contexts through
 * createSuccessors, and adds the symbol to every longer context that escaped. rescale halves
 * frequencies once one overflows. Exhausted memory or a failed range check leads to restart with
 * escapeStamp set to 0, which makes afterSymbol clear the escape masks.
 */
#include "unpack/PpmModel.h"

#include "platform/SetupCode.h"

// Indexed by a binary counter shifted right by 10, so its 16 entries cover counters below binScale
// (1 << 14).
const uint8_t PpmModel::escapeExponent[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// One initial escape weight per column k; restart divides it by i + 2 for frequency row i.
static const uint16_t initBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

SETUP_CODE PpmModel::PpmModel() {
  memset(charMask, 0, sizeof(charMask));
  memset(binaryFreqs, 0, sizeof(binaryFreqs));
  memset(estimators, 0, sizeof(estimators));
  dummyEstimator = EscapeEstimator{0, periodBits, 0};
  // Indexed by symbolCount(suffix) - 1 in binaryCounter: a suffix with 1 state gives 0, 2 states
  // give 2, 3..11 give 4, and 12 or more give 6.
  statsToBinIndex[0] = 0;
  statsToBinIndex[1] = 2;
  memset(statsToBinIndex + 2, 4, 9);
  memset(statsToBinIndex + 11, 6, 256 - 11);
  int i = 0;
  for (; i < 3; i++)
    statsToEstimator[i] = uint8_t(i);
  // From entry 3 on, runs of equal values grow by one: 3 once, 4 twice, 5 three times. The 253
  // entries 3..255 form exactly 22 runs, so values end at 24, matching the 25 estimator rows.
  for (int m = i, k = 1, step = 1; i < 256; i++) {
    statsToEstimator[i] = uint8_t(m);
    if (--k == 0) {
      k = ++step;
      m++;
    }
  }
  // Symbols 0x40 and above contribute 8 to the column of a binary counter or escape estimator.
  memset(highBitFlag, 0, 0x40);
  memset(highBitFlag + 0x40, 0x08, 0x100 - 0x40);
}

SETUP_CODE void PpmModel::startModel(int order) {
  // Masked symbols hold the current stamp, so starting at 1 keeps the zeroed charMask distinct
  // from masked entries.
  escapeStamp = 1;
  maxOrder = order;
  restart();
  // With shift at periodBits, EscapeEstimator::update never changes the dummy estimator.
  dummyEstimator.shift = periodBits;
}

// The heap holds at least 1 MiB, so the root context and its 128 units
// always fit right after a reset.
SETUP_CODE void PpmModel::restart() {
  memset(charMask, 0, sizeof(charMask));
  mem.reset();
  // While runLength is negative, binaryCounter adds 0x20 through (runLength >> 26) & 0x20. For
  // order 6 this is -7, so seven successes in a row clear it.
  initRunLength = -(maxOrder < 12 ? maxOrder : 12) - 1;
  uint32_t c = mem.allocContext();
  context = topContext = c;
  // The root has a null suffix, which ends every suffix walk.
  mem.put32(c + 8, 0);
  orderFall = maxOrder;
  setSymbolCount(c, 256);
  setFreqSum(c, 257);
  // 256 states of 6 bytes fill 128 units of 12 bytes.
  uint32_t s = mem.allocUnits(256 / 2);
  setStates(c, s);
  // found must name a real state, because binaryCounter and firstContextEscape read symbol(found).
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
  // At full order, a successor above textPos is already a context, so no update is needed.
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
  // Swaps found forward one place at a time, keeping the order of the states it passes.
  for (uint32_t p = found; p != first; p -= 6)
    swapStates(p, p - 6);
  setFreq(first, freq(first) + 4);
  setFreqSum(c, freqSum(c) + 4);
  int escFreq = int(freqSum(c)) - freq(first);
  // With adder 1, a frequency of 1 halves to 1 and survives; only while orderFall is 0 can states
  // drop to 0.
  int adder = orderFall != 0;
  setFreq(first, (freq(first) + adder) >> 1);
  uint32_t sum = freq(first);
  uint32_t p = first;
  for (int i = oldCount - 1; i > 0; i--) {
    p += 6;
    escFreq -= freq(p);
    setFreq(p, (freq(p) + adder) >> 1);
    sum += freq(p);
    // Insertion step: moves the state toward the front past smaller frequencies, so the list stays
    // sorted.
    if (freq(p) > freq(p - 6)) {
      StateValue moved = loadState(p);
      uint32_t q = p;
      do {
        storeState(q, loadState(q - 6));
        q -= 6;
      } while (q != first && moved.bytes[1] > freq(q - 6));
      storeState(q, moved);
    }
  }
  setFreqSum(c, sum);
  // Zeros can only trail, since the list is sorted and the first state got +4.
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
      // The old block of (oldCount + 1) / 2 units is freed; for example, 3 states held 2 units.
      mem.freeUnits(first, uint32_t(oldCount + 1) >> 1);
      found = oneState(c);
      storeState(found, only);
      return;
    }
  }
  escFreq -= escFreq >> 1;
  setFreqSum(c, freqSum(c) + uint32_t(escFreq));
  // Units needed is (states + 1) / 2: 5 states take 3 units, 4 take 2.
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
  uint8_t *const base = mem.base;
  const uint32_t textPos = mem.textPos, heapEnd = mem.heapEnd;
  uint32_t pc = context;
  uint32_t upBranch = load32(base + found + 2);
  uint8_t sym = base[found];
  uint32_t chain[maxOrderLimit + 2];
  int n = 0;
  uint32_t p;
  // Without skip, found itself joins the chain and gets the new context as its successor.
  if (!skip) {
    chain[n++] = found;
    if (!load32(base + pc + 8))
      goto chainDone;
  }
  if (p1) {
    p = p1;
    pc = load32(base + pc + 8);
    goto haveState;
  }
  // Walks suffixes collecting states that still point at the same text position upBranch; they
  // stop at the first state that already leads elsewhere.
  do {
    pc = load32(base + pc + 8);
    if (!(pc > textPos && pc <= heapEnd))
      return 0;
    if (load16(base + pc) != 1) {
      uint32_t count = load16(base + pc);
      uint32_t statesRef = load32(base + pc + 4);
      if (!(statesRef > textPos && statesRef <= heapEnd) || count > 256)
        return 0;
      const uint8_t *s = base + statesRef, *end = s + 6 * count;
      while (s[0] != sym) {
        s += 6;
        if (s == end)
          return 0;
      }
      p = uint32_t(s - base);
    } else {
      p = oneState(pc);
    }
  haveState:
    if (load32(base + p + 2) != upBranch) {
      pc = load32(base + p + 2);
      break;
    }
    if (n >= maxOrderLimit + 1)
      return 0;
    chain[n++] = p;
  } while (load32(base + pc + 8));
chainDone:
  // Nothing to build: pc is the context that already follows.
  if (n == 0)
    return pc;
  // upBranch is a position in the text area: the symbol that followed.
  if (upBranch < mem.heapStart || upBranch >= mem.unitsStart)
    return 0;
  if (pc < mem.heapStart || pc > heapEnd)
    return 0;
  {
    uint8_t upSymbol = base[upBranch];
    uint32_t upSuccessor = upBranch + 1;
    uint32_t upFreq;
    if (load16(base + pc) != 1) {
      if (pc <= textPos)
        return 0;
      uint32_t count = load16(base + pc);
      uint32_t statesRef = load32(base + pc + 4);
      if (!(statesRef > textPos && statesRef <= heapEnd) || count > 256)
        return 0;
      const uint8_t *s = base + statesRef, *end = s + 6 * count;
      while (s[0] != upSymbol) {
        s += 6;
        if (s == end)
          return 0;
      }
      // cf is the extra frequency of upSymbol and s0 the extra frequency of the rest. For cf = 3
      // and s0 = 10 this gives 2; for cf = 9 and s0 = 4 it gives 1 + 29 / 8 = 4.
      uint32_t cf = s[1] - 1u;
      uint32_t s0 = load16(base + pc + 2) - count - cf;
      if (2 * cf > s0 && s0 == 0)
        return 0; // only an inconsistent context gets here
      if (2 * cf <= s0)
        upFreq = 1 + (5 * cf > s0);
      else
        upFreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    } else {
      upFreq = base[oneState(pc) + 1];
    }
    // Builds from the innermost context outward; each new context's suffix is the previous one,
    // and its state's successor is the next text position.
    do {
      uint32_t c = mem.allocContext();
      if (!c)
        return 0;
      uint8_t *ctx = base + c;
      store16(ctx, 1);
      ctx[2] = upSymbol;
      ctx[3] = uint8_t(upFreq);
      store32(ctx + 4, upSuccessor);
      store32(ctx + 8, pc);
      store32(base + chain[--n] + 2, c);
      pc = c;
    } while (n);
  }
  return pc;
}

// Updates the model after `found` was coded in `context`: raises the symbol
// in the suffix, creates or follows the successor context, and adds the
// symbol to every longer context that escaped to `context`. Works on a local
// view of the memory; the block itself never moves while it runs.
void PpmModel::updateModel() {
  uint8_t *const base = mem.base;
  const uint32_t heapEnd = mem.heapEnd;
  uint8_t *const fs = base + found;
  const uint32_t fsSymbol = fs[0];
  const uint32_t fsFreq = fs[1];
  uint32_t fsSuccessor = load32(fs + 2);
  uint32_t p = 0;
  uint32_t pc = load32(base + context + 8);
  uint32_t successorRef, textPos;
  uint32_t s0, ns;
  // Only a state below 31 with a suffix raises its copy in the suffix.
  if (fsFreq < uint32_t(maxFreq / 4) && pc) {
    if (!(pc > mem.textPos && pc <= heapEnd))
      goto restartModel;
    uint8_t *suffixCtx = base + pc;
    uint32_t count = load16(suffixCtx);
    if (count != 1) {
      uint32_t statesRef = load32(suffixCtx + 4);
      if (!(statesRef > mem.textPos && statesRef <= heapEnd) || count > 256)
        goto restartModel;
      uint8_t *s = base + statesRef;
      if (s[0] != fsSymbol) {
        uint8_t *const end = s + 6 * count;
        do {
          s += 6;
          if (s == end)
            goto restartModel;
        } while (s[0] != fsSymbol);
        // A match at least as frequent as its predecessor moves one place forward.
        if (s[1] >= s[-5]) {
          uint8_t t[6];
          memcpy(t, s, 6);
          memcpy(s, s - 6, 6);
          memcpy(s - 6, t, 6);
          s -= 6;
        }
      }
      // The +2 stops below maxFreq - 9, so it never overflows.
      if (s[1] < uint32_t(maxFreq - 9)) {
        s[1] = uint8_t(s[1] + 2);
        store16(suffixCtx + 2, load16(suffixCtx + 2) + 2);
      }
      p = uint32_t(s - base);
    } else {
      p = oneState(pc);
      if (base[p + 1] < 32)
        base[p + 1]++;
    }
  }
  if (orderFall == 0) {
    uint32_t next = createSuccessors(true, p);
    store32(fs + 2, next);
    context = topContext = next;
    if (!next)
      goto restartModel;
    return;
  }
  textPos = mem.textPos;
  // Appends the symbol to the text; successorRef is the position after it.
  base[textPos++] = uint8_t(fsSymbol);
  mem.textPos = textPos;
  successorRef = textPos;
  if (textPos >= mem.fakeUnitsStart)
    goto restartModel;
  if (fsSuccessor) {
    // A successor at or below textPos is only a text position, so the contexts must be built
    // first.
    if (fsSuccessor <= textPos) {
      fsSuccessor = createSuccessors(false, p);
      if (!fsSuccessor)
        goto restartModel;
    }
    if (--orderFall == 0) {
      successorRef = fsSuccessor;
      textPos -= (topContext != context);
      mem.textPos = textPos;
    }
  } else {
    // Without a successor, found points at the new text position and the model stays in context.
    store32(fs + 2, successorRef);
    fsSuccessor = context;
  }
  ns = load16(base + context);
  // s0 is freqSum minus one per state and minus found's extra frequency.
  s0 = load16(base + context + 2) - ns - (fsFreq - 1);
  for (pc = topContext; pc != context; pc = load32(base + pc + 8)) {
    if (!(pc > textPos && pc <= heapEnd))
      goto restartModel;
    uint8_t *const ctx = base + pc;
    uint32_t ns1 = load16(ctx);
    uint32_t sum, statesRef;
    if (ns1 != 1) {
      statesRef = load32(ctx + 4);
      if (!(statesRef > textPos && statesRef <= heapEnd) || ns1 >= 256)
        goto restartModel;
      // An even count fills its units exactly (two states per unit), so the block grows by one
      // unit before the new state.
      if ((ns1 & 1) == 0) {
        statesRef = mem.expandUnits(statesRef, ns1 >> 1);
        if (!statesRef)
          goto restartModel;
        store32(ctx + 4, statesRef);
      }
      sum = load16(ctx + 2);
      sum += (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sum <= 8 * ns1));
    } else {
      // A one-state context moves its embedded state into its own unit and doubles its frequency,
      // capping it at maxFreq - 4.
      statesRef = mem.allocUnits(1);
      if (!statesRef)
        goto restartModel;
      uint8_t *s = base + statesRef;
      memcpy(s, ctx + 2, 6);
      store32(ctx + 4, statesRef);
      uint32_t f = s[1] < uint32_t(maxFreq / 4 - 1) ? s[1] * 2u : uint32_t(maxFreq - 4);
      s[1] = uint8_t(f);
      sum = f + initEscape + (ns > 3);
    }
    // The new frequency follows found's share. For fsFreq 1, sum 10 and s0 20: cf = 32 and sf =
    // 30, giving 1 + 1 + 0 = 2, and sum grows by 3.
    uint32_t cf = 2 * fsFreq * (sum + 6);
    uint32_t sf = s0 + sum;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      sum += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      sum += cf;
    }
    store16(ctx + 2, sum);
    // The new state goes right after the ns1 existing states.
    uint8_t *s = base + statesRef + 6 * ns1;
    s[0] = uint8_t(fsSymbol);
    s[1] = uint8_t(cf);
    store32(s + 2, successorRef);
    store16(ctx, ns1 + 1);
  }
  context = topContext = fsSuccessor;
  return;
restartModel:
  restart();
  // A stamp of 0 makes afterSymbol clear charMask and restart the stamp at 1.
  escapeStamp = 0;
}
