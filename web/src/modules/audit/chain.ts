// Today's chain as the check reports it to the user: how many records it
// holds and, when the core's check fails, the first record that does not
// hold. The core's answer stays the verdict; this walk over the lines the
// chain reader gives only finds where to look.
import { sha256Hex } from "../../state/seal";
import { vault } from "../../bridge/commands";
import type { AuditLine } from "../../bridge/types";

// The same values the core seals with.
const GENESIS_HASH = "0".repeat(64);
const SEAL_FIELD_SEPARATOR = "|||";
// A tamper event sealed from the genesis value starts a new run of the chain.
const SEGMENT_START_EVENT = "audit.vault.tamper_detected";
// The reader's cap on one answer.
const READ_PAGE = 1000;

export type ChainBreak =
  // The record does not link to the one before it: that one was changed,
  // removed or can no longer be read.
  | { kind: "link"; position: number; line: AuditLine }
  // The record's own fields are not the ones that were sealed.
  | { kind: "seal"; position: number; line: AuditLine }
  // Every record holds, but the chain does not end where today's anchor says.
  | { kind: "end" };

export interface ChainReport {
  verified: boolean;
  // null when today's lines could not be read back after the verdict
  records: number | null;
  firstBreak: ChainBreak | null;
}

// Today's readable lines in the order they were written. The reader answers
// newest first, lines of the same millisecond in file order; a page asks for
// the lines up to and including the oldest millisecond it has, so a group
// cut at the page's edge is read whole, and lines already held are dropped.
export async function readTodayInOrder(): Promise<AuditLine[]> {
  const held = new Set<string>();
  const newestFirst: AuditLine[] = [];
  let before: number | null = null;
  for (;;) {
    const page = await vault.readTail(READ_PAGE, before);
    const fresh = page.filter((l) => !held.has(l.sealHash));
    for (const l of fresh) held.add(l.sealHash);
    newestFirst.push(...fresh);
    if (fresh.length === 0 || page.length < READ_PAGE) break;
    before = Math.min(...page.map((l) => l.timestampMs)) + 1;
  }
  // A stable sort keeps each millisecond's lines in file order.
  return newestFirst.sort((a, b) => a.timestampMs - b.timestampMs);
}

export function sealOf(l: AuditLine): Promise<string> {
  const fields = [l.deviceHash, l.authenticatorHash, l.activeModelHash, l.routeModelHash, l.timestampHash, l.payloadHash, l.previousHash, l.eventType];
  return sha256Hex(fields.join(SEAL_FIELD_SEPARATOR));
}

// The first record, in file order, that breaks the links or its seal.
export async function firstBreak(lines: AuditLine[]): Promise<ChainBreak> {
  let expected = GENESIS_HASH;
  for (const [i, line] of lines.entries()) {
    const segmentStart = line.previousHash === GENESIS_HASH && line.eventType === SEGMENT_START_EVENT;
    if (!segmentStart && line.previousHash !== expected) return { kind: "link", position: i + 1, line };
    if ((await sealOf(line)) !== line.sealHash) return { kind: "seal", position: i + 1, line };
    expected = line.sealHash;
  }
  return { kind: "end" };
}

export async function reportChain(verified: boolean): Promise<ChainReport> {
  const lines = await readTodayInOrder();
  return { verified, records: lines.length, firstBreak: verified ? null : await firstBreak(lines) };
}
