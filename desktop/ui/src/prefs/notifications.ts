// The notification centre: one list for the page, newest first, at most 60,
// kept in local storage so that it survives restarts.
import { readKey, writeKey } from "./storage";

export interface Notification {
  id: string;
  title: string;
  body?: string;
  tone: string;
  at: number;
  read: boolean;
}

const KEY = "quorvane.notifications";
const LIMIT = 60;

function load(): Notification[] {
  try {
    const v = JSON.parse(readKey(KEY) ?? "[]");
    return Array.isArray(v) ? v.slice(0, LIMIT) : [];
  } catch {
    return [];
  }
}

export class NotificationCentreStore {
  #list: Notification[] = load();
  #subscribers = new Set<() => void>();

  list(): Notification[] {
    return this.#list;
  }

  subscribe(callback: () => void): () => void {
    this.#subscribers.add(callback);
    return () => this.#subscribers.delete(callback);
  }

  add(title: string, body?: string, tone = "info"): Notification {
    const at = Date.now();
    const n: Notification = {
      id: `${at}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`,
      title,
      ...(body === undefined ? {} : { body }),
      tone,
      at,
      read: false,
    };
    this.#replace([n, ...this.#list]);
    return n;
  }

  markAllRead(): void {
    if (this.#list.every((n) => n.read)) return;
    this.#replace(this.#list.map((n) => ({ ...n, read: true })));
  }

  remove(id: string): void {
    this.#replace(this.#list.filter((n) => n.id !== id));
  }

  clear(): void {
    this.#replace([]);
  }

  #replace(list: Notification[]): void {
    this.#list = list.slice(0, LIMIT);
    writeKey(KEY, JSON.stringify(this.#list));
    this.#subscribers.forEach((s) => s());
  }
}

export const NotificationCentre = new NotificationCentreStore();
