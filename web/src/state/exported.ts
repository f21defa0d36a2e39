// A finished export's notice: what was written and where, with a way to the
// file through its folder in the file manager.
import { shell } from "../bridge/commands";
import { errorDetail, errorWords } from "../i18n/errors";
import { t } from "../i18n/i18n";
import { notify } from "./store";

// Long enough to reach for the button.
const EXPORTED_NOTICE_MS = 15000;

export function notifyExported(title: string, path: string, body = path): void {
  notify(
    {
      tone: "success",
      title,
      body,
      action: {
        label: t("common.showInFolder"),
        run: () =>
          void shell
            .revealExport(path)
            .catch((e: unknown) => notify({ tone: "error", title: t("common.revealFailed"), body: errorWords(e) ?? undefined, detail: errorDetail(e) })),
      },
    },
    EXPORTED_NOTICE_MS,
  );
}
