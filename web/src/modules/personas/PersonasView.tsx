// Personas: the built-in ones with their prompt overrides, and the user's
// own (create, edit, delete, show the file in the file manager).
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { PersonaPrompts } from "../../bridge/types";
import { t } from "../../i18n/i18n";
import { Button, Card, Field, Modal, PageHeader } from "../../ui/controls";
import { ConfirmDelete, DeleteButton } from "../../ui/delete";
import { newId } from "../sessions/records";
import { reportError } from "../../state/store";
import {
  BUILTINS,
  type BuiltinPersona,
  type Persona,
  custom,
  damagedPersonas,
  deletePersona,
  missingFields,
  overrides,
  refreshPersonas,
  revealPersona,
  savePersona,
  writeOverrides,
} from "./model";

function PromptFields({ value, onChange, answererError }: { value: PersonaPrompts; onChange: (p: PersonaPrompts) => void; answererError?: string | null }) {
  return (
    <>
      {(["answerer", "planner", "revoicer"] as const).map((k) => (
        <Field
          key={k}
          label={t(`persona.prompt.${k}`)}
          required={answererError !== undefined && k === "answerer"}
          error={k === "answerer" ? answererError : null}
        >
          <textarea class="input textarea" name={`prompt-${k}`} rows={3} value={value[k]} onInput={(e) => onChange({ ...value, [k]: e.currentTarget.value })} />
        </Field>
      ))}
    </>
  );
}

function Editor({ initial, onClose }: { initial: Persona | null; onClose: () => void }) {
  const p = useSignal<Persona>(
    initial ?? {
      id: newId("p").slice(0, 32),
      displayName: "",
      icon: "◇",
      colorAccent: "#7c6cf0",
      description: null,
      shortDescriptor: null,
      prompts: { answerer: "", planner: "", revoicer: "" },
      builtin: false,
      path: null,
    },
  );
  const busy = useSignal(false);
  const tried = useSignal(false);
  const save = async () => {
    tried.value = true;
    if (missingFields(p.value).length) return;
    busy.value = true;
    try {
      await savePersona(p.value, !initial);
      onClose();
    } catch (e) {
      reportError(t("persona.saveFailed"), e);
    } finally {
      busy.value = false;
    }
  };
  const v = p.value;
  const missing = tried.value ? missingFields(v) : [];
  return (
    <Modal
      title={initial ? t("persona.edit") : t("persona.new")}
      onClose={onClose}
      wide
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" disabled={busy.value} onClick={() => void save()}>
            {t("common.save")}
          </Button>
        </>
      }
    >
      <div class="form-grid">
        <Field label={t("persona.name")} required error={missing.includes("displayName") ? t("persona.required") : null}>
          <input
            class="input"
            name="displayName"
            aria-required="true"
            value={v.displayName}
            onInput={(e) => (p.value = { ...v, displayName: e.currentTarget.value })}
          />
        </Field>
        <Field label={t("persona.descriptor")}>
          <input class="input" value={v.shortDescriptor ?? ""} onInput={(e) => (p.value = { ...v, shortDescriptor: e.currentTarget.value || null })} />
        </Field>
        <Field label={t("persona.icon")}>
          <input class="input" maxLength={2} value={v.icon} onInput={(e) => (p.value = { ...v, icon: e.currentTarget.value })} />
        </Field>
        <Field label={t("persona.color")}>
          <input class="input color" type="color" value={v.colorAccent} onInput={(e) => (p.value = { ...v, colorAccent: e.currentTarget.value })} />
        </Field>
      </div>
      <Field label={t("persona.description")}>
        <input class="input" name="description" value={v.description ?? ""} onInput={(e) => (p.value = { ...v, description: e.currentTarget.value || null })} />
      </Field>
      <PromptFields
        value={v.prompts}
        onChange={(prompts) => (p.value = { ...v, prompts })}
        answererError={missing.includes("answerer") ? t("persona.required") : null}
      />
    </Modal>
  );
}

function OverridesEditor({ id, onClose }: { id: string; onClose: () => void }) {
  const b = BUILTINS.find((x) => x.id === id)!;
  const cur = overrides.value.overrides[id] ?? {};
  const value = useSignal<PersonaPrompts>({
    answerer: cur.answerer ?? b.prompts.answerer,
    planner: cur.planner ?? b.prompts.planner,
    revoicer: cur.revoicer ?? b.prompts.revoicer,
  });
  const save = async (reset: boolean) => {
    const next = { ...overrides.value, overrides: { ...overrides.value.overrides } };
    if (reset) delete next.overrides[id];
    else next.overrides[id] = value.value;
    try {
      await writeOverrides(next);
      onClose();
    } catch (e) {
      reportError(t("persona.saveFailed"), e);
    }
  };
  return (
    <Modal
      title={t("persona.overridesTitle", { name: t(b.nameKey) })}
      onClose={onClose}
      wide
      footer={
        <>
          <Button variant="ghost" onClick={() => void save(true)}>
            {t("persona.resetBuiltin")}
          </Button>
          <Button variant="primary" onClick={() => void save(false)}>
            {t("common.save")}
          </Button>
        </>
      }
    >
      <p class="muted">{t("persona.overridesLead")}</p>
      <PromptFields value={value.value} onChange={(v) => (value.value = v)} />
    </Modal>
  );
}

function BuiltinCard({ b, onOverrides }: { b: BuiltinPersona; onOverrides: () => void }) {
  return (
    <Card>
      <div class="persona">
        <span class="persona-icon" style={{ color: b.colorAccent }}>
          {b.icon}
        </span>
        <div class="persona-text">
          <h3>{t(b.nameKey)}</h3>
          <p class="muted">{t(b.descKey)}</p>
          {overrides.value.overrides[b.id] && <span class="badge badge-accent">{t("persona.customised")}</span>}
        </div>
      </div>
      <div class="card-foot">
        <Button small variant="ghost" icon="edit" onClick={onOverrides}>
          {t("persona.overrides")}
        </Button>
      </div>
    </Card>
  );
}

function CustomCard({ p, onEdit, onDelete }: { p: Persona; onEdit: () => void; onDelete: () => void }) {
  return (
    <Card>
      <div class="persona">
        <span class="persona-icon" style={{ color: p.colorAccent }}>
          {p.icon}
        </span>
        <div class="persona-text">
          <h3>{p.displayName}</h3>
          <p class="muted">{p.shortDescriptor || p.description || ""}</p>
        </div>
      </div>
      <div class="card-foot">
        <Button small variant="ghost" icon="edit" onClick={onEdit}>
          {t("common.edit")}
        </Button>
        {p.path && (
          <Button small variant="ghost" icon="folder" onClick={() => revealPersona(p.path!)}>
            {t("common.reveal")}
          </Button>
        )}
        <DeleteButton onClick={onDelete} />
      </div>
    </Card>
  );
}

export function PersonasView() {
  const editing = useSignal<Persona | null | "new">(null);
  const overriding = useSignal<string | null>(null);
  const deleting = useSignal<Persona | null>(null);
  useEffect(() => void refreshPersonas(), []);
  return (
    <div class="page">
      <PageHeader
        title={t("module.personas")}
        subtitle={t("persona.lead")}
        actions={
          <Button variant="primary" icon="plus" onClick={() => (editing.value = "new")}>
            {t("persona.new")}
          </Button>
        }
      />
      <h2 class="section-title">{t("persona.builtin")}</h2>
      <div class="grid-cards">
        {BUILTINS.map((b) => (
          <BuiltinCard key={b.id} b={b} onOverrides={() => (overriding.value = b.id)} />
        ))}
      </div>
      <h2 class="section-title">{t("persona.yours")}</h2>
      {damagedPersonas.value.map((file) => (
        <p key={file} class="sidebar-damaged" role="note">
          {t("persona.damaged", { file })}
        </p>
      ))}
      {custom.value.length === 0 ? (
        damagedPersonas.value.length === 0 && <p class="muted">{t("persona.none")}</p>
      ) : (
        <div class="grid-cards">
          {custom.value.map((p) => (
            <CustomCard key={p.id} p={p} onEdit={() => (editing.value = p)} onDelete={() => (deleting.value = p)} />
          ))}
        </div>
      )}
      {editing.value && <Editor initial={editing.value === "new" ? null : editing.value} onClose={() => (editing.value = null)} />}
      {overriding.value && <OverridesEditor id={overriding.value} onClose={() => (overriding.value = null)} />}
      <ConfirmDelete
        pending={deleting}
        title={() => t("persona.deleteTitle")}
        body={t("persona.deleteBody", { name: deleting.value?.displayName ?? "" })}
        onDelete={deletePersona}
      />
    </div>
  );
}
