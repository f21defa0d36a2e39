import { describe, expect, it } from "vitest";
import { en } from "./en";
import { formatBytes, formatDateTime, formatDay, formatMonth, kindName, locale, setLocale, shortFolder, t } from "./i18n";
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

describe("words", () => {
  it.each([
    ["en", "audit.exportedMonth", { days: 1, n: 1 }, "Exported 1 day, 1 record"],
    ["en", "audit.exportedMonth", { days: 2, n: 0 }, "Exported 2 days, 0 records"],
    ["en", "sessions.messages", { n: 1 }, "1 message"],
    ["en", "audit.checkedJustNow", { n: "1,234" }, "Checked just now · 1,234 records"],
    ["en", "audit.checkedJustNow", { n: "1" }, "Checked just now · 1 record"],
    ["en", "settings.minutes", { n: 1440 }, "1440 minutes"],
    ["th", "settings.minutes", { n: 1 }, "1 นาที"],
    ["en", "chat.confirmDocuments", { n: 1 }, "With 1 passage from your documents."],
    ["en", "chat.confirmDocuments", { n: 3 }, "With 3 passages from your documents."],
    [
      "en",
      "chat.confirmLocalHistory",
      { n: 1, provider: "Claude" },
      "1 of these messages is from this chat's turns on this computer and has never left it: it goes to Claude now for the first time.",
    ],
    [
      "en",
      "chat.confirmLocalHistory",
      { n: 2, provider: "Claude" },
      "2 of these messages are from this chat's turns on this computer and have never left it: they go to Claude now for the first time.",
    ],
    ["en", "rag.progress", { i: 1, n: 1, chunks: 1 }, "1 of 1 file done · 1 passage"],
    ["en", "rag.statsDocs", { n: 1, changed: 0 }, "1 document, 0 changed"],
    ["en", "rag.statsChunks", { n: 1 }, "1 passage added"],
    ["en", "rag.docCount", { n: 1 }, "1 document"],
    ["th", "chat.confirmDocuments", { n: 1 }, "พร้อมข้อความ 1 ตอนจากเอกสารของคุณ"],
  ] as const)("%s %s with %o reads %s", (l, key, params, text) => {
    setLocale(l);
    expect(t(key, params)).toBe(text);
    setLocale("en");
  });

  it.each([
    ["PHONE_E164", "Phone number"],
    ["TH_NATIONAL_ID", "National ID number"],
    ["IBAN", "Bank account"],
    ["PERSON", "Person's name"],
    ["SOME_NEW_KIND", "some new kind"],
  ])("the kind %s reads %s", (kind, words) => {
    expect(kindName(kind)).toBe(words);
  });

  it.each([
    [999, "999 B"],
    [1000, "1.0 KB"],
    [2048, "2.0 KB"],
    [1023 * 1024, "1.0 MB"],
    [2019393189, "1.9 GB"],
  ])("%s bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  // The home folder as the core names it, never guessed from the path.
  it.each([
    ["/home/ada/.ollama/models", "/home/ada", "~/.ollama/models"],
    ["/root/.ollama/models", "/root", "~/.ollama/models"],
    ["/srv/ada/models", "/srv/ada", "~/models"],
    ["/srv/ada", "/srv/ada/", "~"],
    ["/home/ada/.ollama/models", "/srv/ada", "/home/ada/.ollama/models"],
    ["/home/ada2/models", "/home/ada", "/home/ada2/models"],
    ["/srv/models", "/root", "/srv/models"],
    ["/home/ada/.ollama/models", null, "/home/ada/.ollama/models"],
  ])("the folder %s under the home %s shows as %s", (path, home, shown) => {
    expect(shortFolder(path, home)).toBe(shown);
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
