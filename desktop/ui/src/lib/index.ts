// What views import to reach the backend, plus the shared controls.
export * from "./command";
export { api, camelName, type Api, type StudioShare, type TranscribeMeta } from "./api";
export * from "../components";
