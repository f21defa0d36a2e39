// Deleting from a list: the row's button and the dialog that asks first, in
// the same words and the same danger styling on every page.
import type { Signal } from "@preact/signals";
import { t } from "../i18n/i18n";
import { Button, Confirm } from "./controls";

// `busy`, when given, is why the item cannot go now: the button is disabled
// and says so on hover.
export function DeleteButton({ onClick, busy }: { onClick: () => void; busy?: string }) {
  return (
    <Button small variant="ghost" icon="trash" onClick={onClick} disabled={busy !== undefined} title={busy}>
      {t("common.delete")}
    </Button>
  );
}

// Asks before deleting what `pending` holds, while it holds something; either
// answer clears it before anything else happens.
export function ConfirmDelete<T>({
  pending,
  title,
  body,
  onDelete,
}: {
  pending: Signal<T | null>;
  title: (item: T) => string;
  body: string;
  onDelete: (item: T) => void;
}) {
  const item = pending.value;
  if (item === null) return null;
  return (
    <Confirm
      title={title(item)}
      body={body}
      confirmLabel={t("common.delete")}
      cancelLabel={t("common.cancel")}
      danger
      onCancel={() => (pending.value = null)}
      onConfirm={() => {
        pending.value = null;
        onDelete(item);
      }}
    />
  );
}
