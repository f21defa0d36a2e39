import { describe, expect, it } from "vitest";
import { en } from "./en";
import { formatDateTime, formatDay, formatMonth, locale, setLocale, t } from "./i18n";
import { th } from "./th";

const params = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("message tables", () => {
  it("give every English message a Thai one with the same parameters", () => {
    for (const key of Object.keys(en) as Array<keyof typeof en>) {
      expect(th[key], key).toBeTruthy();
      expect(params(th[key]), key).toEqual(params(en[key]));
    }
  });

  it("fill parameters and leave unknown ones visible", () => {
    locale.value = "en";
    expect(t("sessions.messages", { n: 3 })).toBe("3 messages");
    expect(t("consent.count", { n: 1 })).toBe("1 of {total} confirmed");
    locale.value = "th";
    expect(t("sessions.messages", { n: 3 })).toContain("3");
    locale.value = "en";
  });
});

describe("day and month keys", () => {
  it("read in the calendar of the language on screen, as the rows beside them", () => {
    setLocale("en");
    expect([formatDay("2026-12-16"), formatMonth("2026-12")]).toEqual(["16 Dec 2026", "December 2026"]);
    setLocale("th");
    // The Buddhist era, 543 years on, in the list and in the rows alike.
    expect(formatDay("2026-12-16")).toContain("2569");
    expect(formatMonth("2026-12")).toContain("2569");
    expect(formatDateTime(Date.parse("2026-12-16T10:00:00Z"))).toContain("2569");
    expect(formatDay("not a day")).toBe("not a day");
    setLocale("en");
  });
});
