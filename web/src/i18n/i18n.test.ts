import { describe, expect, it } from "vitest";
import { en } from "./en";
import { locale, t } from "./i18n";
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
