import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { locale } from "../../i18n/i18n";
import { baseShell } from "../../test-support";
import { LanguageStep } from "./Onboarding";

describe("the first card", () => {
  it.each(["en", "th"] as const)("gives its language choice the focus, the current language (%s)", async (current) => {
    baseShell().install();
    locale.value = current;
    document.body.innerHTML = '<button>before</button><div id="r"></div>';
    await act(async () => render(<LanguageStep />, document.getElementById("r")!));
    expect(document.activeElement?.getAttribute("lang")).toBe(current);
    locale.value = "en";
  });
});
